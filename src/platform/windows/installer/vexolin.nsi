; The Windows installer: per user, without elevation, into the user's programs folder, with a
; Start-menu entry, start at logon and an uninstaller registered with Windows. Before it
; replaces or removes the program it sets the exit event, so that a running instance ends
; itself, and after installing it starts the program.
;   makensis -DPROGRAM=<vexolin.exe> -DSIGNAL=<vexolin-signal-exit.exe> -DSOURCE=<project>
;            -DOUTFILE=<...-setup.exe> vexolin.nsi
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!define PRODUCT "Vexolin"
!define VERSION "5.0.70"
!define PUBLISHER "Quorlane"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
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

Section "${PRODUCT}"
  ; A running instance ends itself before its files are replaced.
  InitPluginsDir
  File "/oname=$PLUGINSDIR\vexolin-signal-exit.exe" "${SIGNAL}"
  ExecWait '"$PLUGINSDIR\vexolin-signal-exit.exe"'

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

  Exec '"$INSTDIR\vexolin.exe"'
SectionEnd

Section "Uninstall"
  ExecWait '"$INSTDIR\vexolin-signal-exit.exe"'
  Delete "$INSTDIR\vexolin.exe"
  Delete "$INSTDIR\vexolin-signal-exit.exe"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\THIRD-PARTY-NOTICES.md"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
