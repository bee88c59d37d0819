@echo off
rem Opens the Quorvex AI companion's ports, TCP 1357-1367, to inbound connections
rem in the Windows firewall, so that web pages on other devices can reach it.
rem Asks for administrator rights when it does not have them.
rem Exits with 0 when the rule is in place and with 1 otherwise.
setlocal

fltmc >nul 2>&1
if errorlevel 1 goto elevate

echo Adding the inbound firewall rule "Quorvex AI" for TCP ports 1357-1367...
netsh advfirewall firewall delete rule name="Quorvex AI" >nul 2>&1
netsh advfirewall firewall add rule name="Quorvex AI" dir=in action=allow protocol=TCP localport=1357-1367 profile=any
if errorlevel 1 goto failed
echo The firewall now allows inbound TCP connections on ports 1357-1367.
exit /b 0

:elevate
if "%~1"=="elevated" goto failed
echo Administrator rights are needed to change the firewall; asking for them...
set "QV_FIX_SCRIPT=%~f0"
powershell -NoProfile -ExecutionPolicy Bypass -Command "try { $p = Start-Process -FilePath $env:QV_FIX_SCRIPT -ArgumentList elevated -Verb RunAs -WindowStyle Hidden -Wait -PassThru; exit $p.ExitCode } catch { Write-Host $_.Exception.Message; exit 1 }"
if errorlevel 1 goto failed
echo The firewall now allows inbound TCP connections on ports 1357-1367.
exit /b 0

:failed
echo Failed to add the firewall rule for TCP ports 1357-1367. 1>&2
exit /b 1
