; The Windows installer of Quilvane, made by makensis from the Windows build
; (cmake/windows.cmake passes the defines below). It shows the licence on a
; page of its own, installs the two players, the two renderers, the demo song,
; the README, the licence and the notices of the others' code in the programs
; into Program Files\Quilvane, adds a Start-menu folder with one entry per
; player and one for each of the two texts, lets .mid files be opened with
; either player (Open with; the default program for .mid is left as it is),
; and registers an uninstaller that removes all of it.
;
;   makensis -DVERSION=1.10.0 -DBUILD_DIR=... -DDEMO=.../cascade.mid
;            -DREADME=.../README.txt -DLICENCE=.../LICENSE.txt
;            -DNOTICES=.../THIRD-PARTY-NOTICES.txt -DICON=.../quilvane.ico
;            -DOUTFILE=...-setup.exe quilvane.nsi
;
; Run with /S it installs (or uninstalls) without asking anything. The
; installer is itself a 64-bit program, as the programs it installs are.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!define PRODUCT "Quilvane"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quilvane"
!define CLASSES "Software\Classes"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
Icon "${ICON}"
UninstallIcon "${ICON}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails nevershow
ShowUninstDetails nevershow

; The licence is for reading, not for agreeing to: its page goes on with Next.
LicenseData "${LICENCE}"
LicenseText "Quilvane is released under the MIT licence:" "$(^NextBtn)"
Page license
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; One player's file type: PROGID opens a song with the player EXE.
!macro RegisterPlayer PROGID EXE DESCRIPTION
  WriteRegStr HKLM "${CLASSES}\${PROGID}" "" "${DESCRIPTION}"
  WriteRegStr HKLM "${CLASSES}\${PROGID}\DefaultIcon" "" '"$INSTDIR\${EXE}",0'
  WriteRegStr HKLM "${CLASSES}\${PROGID}\shell\open\command" "" '"$INSTDIR\${EXE}" "%1"'
  WriteRegStr HKLM "${CLASSES}\.mid\OpenWithProgids" "${PROGID}" ""
  WriteRegStr HKLM "${CLASSES}\Applications\${EXE}" "FriendlyAppName" "${DESCRIPTION}"
  WriteRegStr HKLM "${CLASSES}\Applications\${EXE}\SupportedTypes" ".mid" ""
  WriteRegStr HKLM "${CLASSES}\Applications\${EXE}\shell\open\command" "" '"$INSTDIR\${EXE}" "%1"'
!macroend

!macro UnregisterPlayer PROGID EXE
  DeleteRegKey HKLM "${CLASSES}\${PROGID}"
  DeleteRegValue HKLM "${CLASSES}\.mid\OpenWithProgids" "${PROGID}"
  DeleteRegKey HKLM "${CLASSES}\Applications\${EXE}"
!macroend

Function .onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Section "Quilvane"
  SetOutPath "$INSTDIR"
  File "${BUILD_DIR}\quilvane-19.exe"
  File "${BUILD_DIR}\quilvane-24.exe"
  File "${BUILD_DIR}\quilvane-render-19.exe"
  File "${BUILD_DIR}\quilvane-render-24.exe"
  File "${DEMO}"
  File "${README}"
  File "${LICENCE}"
  File "${NOTICES}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
  ; The players' entries show the icon the programs carry.
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\Quilvane (19 steps).lnk" "$INSTDIR\quilvane-19.exe" \
                 "" "$INSTDIR\quilvane-19.exe" 0
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\Quilvane (24 steps).lnk" "$INSTDIR\quilvane-24.exe" \
                 "" "$INSTDIR\quilvane-24.exe" 0
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\Licence.lnk" "$INSTDIR\LICENSE.txt"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\Third-party notices.lnk" "$INSTDIR\THIRD-PARTY-NOTICES.txt"

  !insertmacro RegisterPlayer "Quilvane.mid.19" "quilvane-19.exe" "MIDI song (Quilvane, 19 steps)"
  !insertmacro RegisterPlayer "Quilvane.mid.24" "quilvane-24.exe" "MIDI song (Quilvane, 24 steps)"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Quilvane maintainers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\quilvane-19.exe",0'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1

  ; Explorer reads the file types anew.
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd

Section "Uninstall"
  Delete "$INSTDIR\quilvane-19.exe"
  Delete "$INSTDIR\quilvane-24.exe"
  Delete "$INSTDIR\quilvane-render-19.exe"
  Delete "$INSTDIR\quilvane-render-24.exe"
  Delete "$INSTDIR\${DEMO_NAME}"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\THIRD-PARTY-NOTICES.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"

  Delete "$SMPROGRAMS\${PRODUCT}\Quilvane (19 steps).lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\Quilvane (24 steps).lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\Licence.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\Third-party notices.lnk"
  RMDir "$SMPROGRAMS\${PRODUCT}"

  !insertmacro UnregisterPlayer "Quilvane.mid.19" "quilvane-19.exe"
  !insertmacro UnregisterPlayer "Quilvane.mid.24" "quilvane-24.exe"
  ; The .mid keys only when nothing else is in them.
  DeleteRegKey /ifempty HKLM "${CLASSES}\.mid\OpenWithProgids"
  DeleteRegKey /ifempty HKLM "${CLASSES}\.mid"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"

  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd
