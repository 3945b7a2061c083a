@echo off
rem Checks Vigilo.exe and Tillaro.exe on this Windows, as the user who runs it.
rem The report, VigiloCheck-report.txt, is written beside this file.
cd /d "%~dp0"
VigiloCheck.exe
set status=%errorlevel%
echo.
echo Report: "%~dp0VigiloCheck-report.txt"
pause
exit /b %status%
