@echo off
rem Checks Vigilo.exe and Tillaro.exe on this Windows, as the user who runs it.
rem The report, VigiloCheck-report.txt, is written beside this file.
rem pushd, not cd: it also enters a network folder (\\server\share\...),
rem through a drive letter of its own that popd gives back.
pushd "%~dp0" || (
  echo Cannot enter "%~dp0".
  pause
  exit /b 1
)
VigiloCheck.exe
set status=%errorlevel%
popd
echo.
echo Report: "%~dp0VigiloCheck-report.txt"
pause
exit /b %status%
