; The Windows installer; packaging/windows/CMakeLists.txt passes VERSION, DEPLOY, OUTFILE, ICON.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
!include "${DEPLOY}/../files.nsh"

!define KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\tworra-mellik"
Name "Tworra Mellik ${VERSION}"
OutFile "${OUTFILE}"
Icon "${ICON}"
UninstallIcon "${ICON}"
InstallDir "$PROGRAMFILES64\Tworra Mellik"
InstallDirRegKey HKLM "${KEY}" "InstallLocation"
RequestExecutionLevel admin
LoadLanguageFile "${NSISDIR}\Contrib\Language files\German.nlf"

Page license
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles
LicenseData "${DEPLOY}\LICENSE"

Section
  !insertmacro InstallFiles
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  SetShellVarContext all
  CreateShortcut "$SMPROGRAMS\Tworra Mellik.lnk" "$INSTDIR\tworra-mellik.exe" "" "$INSTDIR\tworra-mellik.exe" 0
  WriteRegStr HKLM "${KEY}" "DisplayName" "Tworra Mellik"
  WriteRegStr HKLM "${KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${KEY}" "DisplayIcon" "$INSTDIR\tworra-mellik.exe"
  WriteRegStr HKLM "${KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${KEY}" "NoRepair" 1
SectionEnd

Section Uninstall
  SetShellVarContext all
  Delete "$SMPROGRAMS\Tworra Mellik.lnk"
  !insertmacro UninstallFiles
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${KEY}"
SectionEnd
