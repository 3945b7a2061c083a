# Wine prefixes and the X display for running the cross-built programs.
# Sourced by the scripts and by tests/wine-run; needs scripts/lib.sh first.

export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export LANG=ja_JP.UTF-8
export LC_ALL=ja_JP.UTF-8

# CLSID of the platform's WMI locator; test prefixes point it at the stand-in.
WBEM_LOCATOR_CLSID='{4590F811-1D3A-11D0-891F-00AA004B2E24}'

# The unprivileged account for cases that need read-only files to be honoured
# (Wine running as root opens them for writing).
TEST_USER=vigilo-test

to_wine_path() { echo "Z:${1//\//\\}"; }

# init_prefix PREFIX [STANDIN_DLL]: creates the prefix once; points the WMI
# locator at the stand-in when one is given. Safe to call concurrently.
init_prefix() {
  local prefix=$1 standin=${2:-}
  mkdir -p "$prefix"
  (
    flock 9
    if [ ! -f "$prefix/.ready" ]; then
      # A first start once failed without a word in a full run. Whatever
      # server answers for this folder (Wine finds it by the folder's device
      # and inode, which a deleted prefix may have had) is ended and the
      # start tried again; a second failure says so.
      if ! WINEPREFIX=$prefix wineboot -i >/dev/null 2>&1; then
        WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
        WINEPREFIX=$prefix wineboot -i >/dev/null 2>&1 || { echo "wineboot could not make the prefix $prefix" >&2; exit 1; }
      fi
      WINEPREFIX=$prefix wineserver -w
      touch "$prefix/.ready"
    fi
    if [ -n "$standin" ] && [ "$(cat "$prefix/.standin" 2>/dev/null)" != "$standin" ]; then
      WINEPREFIX=$prefix wine reg add "HKLM\\Software\\Classes\\CLSID\\$WBEM_LOCATOR_CLSID\\InprocServer32" \
        /ve /d "$(to_wine_path "$standin")" /f >/dev/null 2>&1
      WINEPREFIX=$prefix wine reg add "HKLM\\Software\\Classes\\CLSID\\$WBEM_LOCATOR_CLSID\\InprocServer32" \
        /v ThreadingModel /d Both /f >/dev/null 2>&1
      echo "$standin" >"$prefix/.standin"
    fi
  ) 9>"$prefix.lock"
}

# mount_tmpfs_drive PREFIX LETTER SIZE DIR: a small file system of its own,
# which fills up as a real disk does, mounted at DIR (made here) and made
# drive LETTER of the prefix. Needs root.
mount_tmpfs_drive() {
  local prefix=$1 letter=${2,,} size=$3 dir=$4
  mkdir -p "$dir"
  mount -t tmpfs -o "size=$size,mode=0777" tmpfs "$dir"
  ln -sfn "$dir" "$prefix/dosdevices/$letter:"
}

# unmount_tmpfs_drive PREFIX LETTER DIR: undoes mount_tmpfs_drive, also
# after a failure half-way; a file system still in use is detached at once
# and goes when its last user does.
unmount_tmpfs_drive() {
  local prefix=$1 letter=${2,,} dir=$3
  rm -f "$prefix/dosdevices/$letter:"
  if mountpoint -q "$dir"; then
    umount "$dir" 2>/dev/null || umount -l "$dir"
  fi
  rmdir "$dir" 2>/dev/null || true
}

# mount_hung_share PREFIX LETTER DIR: tests/hung-share.py over DIR/backing
# (Debian's python3-fusepy, for the system's Python),
# mounted at DIR/mount (made here) and made drive LETTER of the prefix; its
# writes hang while DIR/control holds "hang". Sets HUNG_SHARE_PID. Needs root.
mount_hung_share() {
  local prefix=$1 letter=${2,,} dir=$3
  mkdir -p "$dir/backing" "$dir/mount"
  chmod 777 "$dir/backing"
  : >"$dir/control"
  chmod 666 "$dir/control"
  /usr/bin/python3 "$ROOT/tests/hung-share.py" "$dir/backing" "$dir/mount" "$dir/control" >"$dir/fs.out" 2>&1 &
  HUNG_SHARE_PID=$!
  local _
  for _ in $(seq 100); do
    mountpoint -q "$dir/mount" && break
    sleep 0.1
  done
  mountpoint -q "$dir/mount" || { cat "$dir/fs.out" >&2; return 1; }
  ln -sfn "$dir/mount" "$prefix/dosdevices/$letter:"
}

# unmount_hung_share PREFIX LETTER DIR PID: undoes mount_hung_share, also
# after a failure half-way: lets hung writes go, detaches the mount at once
# and ends the file system's process.
unmount_hung_share() {
  local prefix=$1 letter=${2,,} dir=$3 pid=${4:-}
  rm -f "$prefix/dosdevices/$letter:"
  [ -f "$dir/control" ] && : >"$dir/control"
  if mountpoint -q "$dir/mount"; then
    umount -l "$dir/mount" 2>/dev/null || true
  fi
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  mountpoint -q "$dir/mount" || rm -rf "$dir"
}

ensure_test_user() {
  id -u "$TEST_USER" >/dev/null 2>&1 || useradd --create-home --shell /bin/bash "$TEST_USER"
}

# start_xvfb: starts a private X server unless DISPLAY already works; sets
# DISPLAY and XVFB_PID. Access control is off so that the test user can connect.
start_xvfb() {
  if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
    XVFB_PID=
    return
  fi
  local n
  for n in $(seq 90 140); do
    [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1280x1024x24 -ac -nolisten tcp >/dev/null 2>&1 &
    XVFB_PID=$!
    export DISPLAY=":$n"
    for _ in $(seq 50); do
      xdpyinfo >/dev/null 2>&1 && return
      sleep 0.1
    done
    kill "$XVFB_PID" 2>/dev/null || true
  done
  echo "no X display could be started" >&2
  return 1
}

stop_xvfb() {
  if [ -n "${XVFB_PID:-}" ]; then
    kill "$XVFB_PID" 2>/dev/null || true
    wait "$XVFB_PID" 2>/dev/null || true
  fi
}
