; Installer of Lumivane for 64-bit Windows, made with NSIS (makensis).
; scripts/package-windows.sh defines VERSION, STAGE (the folder that holds
; what runs beside Lumivane.exe), FILES and REMOVALS (the lists of what to
; install and to remove, written from STAGE) and OUTFILE.
Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "x64.nsh"

!define PRODUCT "Lumivane"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Lumivane"
; "Ouvrir avec Lumivane" on a folder, and on the empty space inside an open one.
!define FOLDER_VERB "Software\Classes\Directory\shell\Lumivane"
!define BACKGROUND_VERB "Software\Classes\Directory\Background\shell\Lumivane"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1036 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1036 "FileDescription" "Installation de ${PRODUCT}"
VIAddVersionKey /LANG=1036 "FileVersion" "${VERSION}.0"
VIAddVersionKey /LANG=1036 "ProductVersion" "${VERSION}.0"
VIAddVersionKey /LANG=1036 "LegalCopyright" "Les développeurs de Lumivane"

!define MUI_ICON "${STAGE}\Lumivane.ico"
!define MUI_UNICON "${STAGE}\Lumivane.ico"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
; Ticked: a user who just installed wants to see the program. It is started
; by the shell (LaunchAsUser), not by this elevated installer.
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_FUNCTION LaunchAsUser
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "French"

Function .onInit
    SetRegView 64
    SetShellVarContext all
FunctionEnd

Function un.onInit
    SetRegView 64
    SetShellVarContext all
FunctionEnd

; The installer runs with administrator rights, and whatever it starts would
; too: the program's settings would go to the administrator's hive and the
; paint program it opens would run elevated. explorer.exe, given a program,
; hands it to the shell already running for the logged-in user.
Function LaunchAsUser
    Exec '"$WINDIR\explorer.exe" "$INSTDIR\Lumivane.exe"'
FunctionEnd

; An installed version is removed first by its own uninstaller, which knows
; the files it put there: files this version no longer ships don't linger.
; The uninstaller leaves the user's settings alone.
Function RemovePrevious
    ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
    StrCmp $0 "" done
    IfFileExists "$0\Uninstall.exe" 0 done
    DetailPrint "Suppression de la version installée..."
    ; _?= runs it in place rather than from a copy, so that ExecWait waits.
    ExecWait '"$0\Uninstall.exe" /S _?=$0' $1
    ; In place, it can't remove itself.
    Delete "$0\Uninstall.exe"
    RMDir "$0"
done:
FunctionEnd

Section "Lumivane"
    Call RemovePrevious
    !include "${FILES}"
    WriteUninstaller "$INSTDIR\Uninstall.exe"

    ; The shortcut starts in the install folder, where the help page lies.
    SetOutPath "$INSTDIR"
    CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\Lumivane.exe" "" "$INSTDIR\Lumivane.exe" 0

    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Les développeurs de Lumivane"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$\"$INSTDIR\Lumivane.exe$\",0"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" "$\"$INSTDIR\Uninstall.exe$\""
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" "$\"$INSTDIR\Uninstall.exe$\" /S"
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}

    WriteRegStr HKLM "${FOLDER_VERB}" "" "Ouvrir avec ${PRODUCT}"
    WriteRegStr HKLM "${FOLDER_VERB}" "Icon" "$\"$INSTDIR\Lumivane.exe$\",0"
    WriteRegStr HKLM "${FOLDER_VERB}\command" "" "$\"$INSTDIR\Lumivane.exe$\" $\"%1$\""
    ; Inside a folder, %V names the folder shown.
    WriteRegStr HKLM "${BACKGROUND_VERB}" "" "Ouvrir avec ${PRODUCT}"
    WriteRegStr HKLM "${BACKGROUND_VERB}" "Icon" "$\"$INSTDIR\Lumivane.exe$\",0"
    WriteRegStr HKLM "${BACKGROUND_VERB}\command" "" "$\"$INSTDIR\Lumivane.exe$\" $\"%V$\""
SectionEnd

Section "Uninstall"
    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    ; Only what the installer put there: a folder the user chose that holds
    ; other files keeps them.
    !include "${REMOVALS}"
    Delete "$INSTDIR\Uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKLM "${FOLDER_VERB}"
    DeleteRegKey HKLM "${BACKGROUND_VERB}"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
