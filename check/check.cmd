@echo off
rem Checks Vigilo.exe and Tillaro.exe on this Windows, as the user who runs it.
rem The report, VigiloCheck-report.txt, is written beside this file.
rem No pushd: for a network folder (\\server\share\...) it would make a drive
rem letter that only popd gives back, and a batch job the user ends with
rem Ctrl+C never reaches popd. The check writes its report beside itself
rem whatever the current folder, so the folder is never entered.
"%~dp0VigiloCheck.exe"
set status=%errorlevel%
echo.
echo Report: "%~dp0VigiloCheck-report.txt"
pause
exit /b %status%
