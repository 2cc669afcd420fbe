; The Windows installer: per user, without elevation, into the user's programs folder, with a
; Start-menu entry, start at logon and an uninstaller registered with Windows. Before it
; replaces or removes the program it sets the exit event and waits until a running instance's
; process has ended (one that does not end stops it: retry or cancel), and after installing it starts the program, when the Edge WebView2
; runtime the program needs is there; without it, it says where the runtime comes from.
;   makensis -DPROGRAM=<vexolin.exe> -DSIGNAL=<vexolin-signal-exit.exe> -DSOURCE=<project>
;            -DVERSION=<the project's version> -DOUTFILE=<...-setup.exe> vexolin.nsi
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
!include LogicLib.nsh
RequestExecutionLevel user

!define PRODUCT "Vexolin"
!define PUBLISHER "Quorlane"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
; The updater's clients, per machine and per user: the WebView2 runtime's and the browser
; channels' (FindWebViewRuntime names them).
!define WEBVIEW_CLIENTS "Microsoft\EdgeUpdate\Clients"
!define WEBVIEW_DOWNLOAD "https://go.microsoft.com/fwlink/p/?LinkId=2124703"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
; An upgrade goes where the installed copy is, wherever its user put it.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails nevershow
ShowUninstDetails nevershow
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${PRODUCT} setup"
VIAddVersionKey "LegalCopyright" "GPL-3.0-or-later"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; Sets $0 to "1" when the updater's client CLIENT has a version installed for the machine or
; this user.
!macro FindWebViewClient CLIENT
  ReadRegStr $1 HKLM "SOFTWARE\WOW6432Node\${WEBVIEW_CLIENTS}\${CLIENT}" "pv"
  ${If} $1 != ""
  ${AndIf} $1 != "0.0.0.0"
    StrCpy $0 "1"
  ${EndIf}
  ReadRegStr $1 HKCU "Software\${WEBVIEW_CLIENTS}\${CLIENT}" "pv"
  ${If} $1 != ""
  ${AndIf} $1 != "0.0.0.0"
    StrCpy $0 "1"
  ${EndIf}
!macroend

; $0: "1" when a WebView2 runtime the program takes is installed for the machine or this user
; (the runtime, or the browser's Beta, Dev or Canary channel), or a fixed browser folder is
; named by the loader's variable; else "0".
Function FindWebViewRuntime
  StrCpy $0 "0"
  ReadEnvStr $1 "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"
  ${If} $1 != ""
    StrCpy $0 "1"
  ${EndIf}
  !insertmacro FindWebViewClient "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
  !insertmacro FindWebViewClient "{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}"
  !insertmacro FindWebViewClient "{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}"
  !insertmacro FindWebViewClient "{65C35B14-6C1D-4122-AC46-7148CC9D6497}"
FunctionEnd

; Ends the running instance through the exit tool in $R9, which waits for its process (status 2
; when it is still running after 10 s). An instance that would not end is never overwritten:
; the user closes it and retries, or the setup stops with nothing changed (silently: stops).
Function EndRunningInstance
  retry:
  nsExec::Exec '"$R9" --program "$INSTDIR\vexolin.exe"'
  Pop $0
  ${If} $0 == "2"
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${PRODUCT} is still running and did not end \
        when asked. Close it (its icon is in the notification area), then choose Retry. \
        Cancel stops here and changes nothing." /SD IDCANCEL IDRETRY retry
    SetErrorLevel 3
    Abort "${PRODUCT} is still running."
  ${EndIf}
FunctionEnd

Function un.EndRunningInstance
  retry:
  nsExec::Exec '"$R9" --program "$INSTDIR\vexolin.exe"'
  Pop $0
  ${If} $0 == "2"
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${PRODUCT} is still running and did not end \
        when asked. Close it (its icon is in the notification area), then choose Retry. \
        Cancel stops here and changes nothing." /SD IDCANCEL IDRETRY retry
    SetErrorLevel 3
    Abort "${PRODUCT} is still running."
  ${EndIf}
FunctionEnd

Section "${PRODUCT}"
  ; A running instance ends itself before its files are replaced. The tool is a console
  ; program: run hidden, it flashes no console window.
  InitPluginsDir
  File "/oname=$PLUGINSDIR\vexolin-signal-exit.exe" "${SIGNAL}"
  StrCpy $R9 "$PLUGINSDIR\vexolin-signal-exit.exe"
  Call EndRunningInstance

  SetOutPath "$INSTDIR"
  File "/oname=vexolin.exe" "${PROGRAM}"
  File "/oname=vexolin-signal-exit.exe" "${SIGNAL}"
  File "/oname=LICENSE.txt" "${SOURCE}\LICENSE"
  File "/oname=THIRD-PARTY-NOTICES.md" "${SOURCE}\THIRD-PARTY-NOTICES.md"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\vexolin.exe"
  WriteRegStr HKCU "${RUN_KEY}" "${PRODUCT}" '"$INSTDIR\vexolin.exe"'

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\vexolin.exe",0'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1

  Call FindWebViewRuntime
  ${If} $0 == "1"
    Exec '"$INSTDIR\vexolin.exe"'
  ${Else}
    DetailPrint "The Microsoft Edge WebView2 Runtime is not installed."
    MessageBox MB_OK|MB_ICONINFORMATION "${PRODUCT} needs the Microsoft Edge WebView2 Runtime, \
        which is not installed on this computer. Windows 11 ships it; otherwise get it from \
        Microsoft at ${WEBVIEW_DOWNLOAD}, then start ${PRODUCT} from the Start menu." /SD IDOK
  ${EndIf}
SectionEnd

Section "Uninstall"
  StrCpy $R9 "$INSTDIR\vexolin-signal-exit.exe"
  Call un.EndRunningInstance
  Delete "$INSTDIR\vexolin.exe"
  Delete "$INSTDIR\vexolin-signal-exit.exe"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\THIRD-PARTY-NOTICES.md"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; The web view's profile, which the program keeps under the user's local application data.
  ; The runtime's processes let go of it a moment after the program ended: tried for 5 s.
  StrCpy $1 0
  remove_profile:
  RMDir /r "$LOCALAPPDATA\${PRODUCT}"
  ${If} ${FileExists} "$LOCALAPPDATA\${PRODUCT}\*.*"
  ${AndIf} $1 < 20
    IntOp $1 $1 + 1
    Sleep 250
    Goto remove_profile
  ${EndIf}
SectionEnd
