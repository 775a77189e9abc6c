; Tindra's Windows installer, made by scripts/build-windows with Debian's nsis:
;   makensis -DVERSION=1.0.0 -DSTAGE=<the program's folder> -DICON=<icon.ico> -DOUTFILE=<installer> Tindra.nsi
; A 64-bit installer (a 32-bit one needs a 32-bit Windows layer that 64-bit Wine may lack) that puts the
; program's folder under Program Files, the VST3 module in the common VST3 folder, a Start-menu entry and
; an uninstaller. /S installs silently.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "x64.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tindra"

Name "Tindra ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Tindra"
InstallDirRegKey HKLM "Software\Tindra" "InstallDir"
RequestExecutionLevel admin

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "Tindra"
VIAddVersionKey "FileDescription" "Tindra installer"
VIAddVersionKey "CompanyName" "Tindra developers"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "Tindra developers"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!insertmacro MUI_PAGE_LICENSE "${STAGE}\LICENSE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\Tindra.exe"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "SimpChinese"

Function .onInit
    SetRegView 64
FunctionEnd

Function un.onInit
    SetRegView 64
FunctionEnd

Section "Tindra"
    SetOutPath "$INSTDIR"
    File /r /x VST3 "${STAGE}\*.*"
    WriteUninstaller "$INSTDIR\Uninstall.exe"

    ; The VST3 module where every VST3 host looks.
    SetOutPath "$COMMONFILES64\VST3"
    File /r "${STAGE}\VST3\*.*"

    SetShellVarContext all
    CreateShortCut "$SMPROGRAMS\Tindra.lnk" "$INSTDIR\Tindra.exe"

    WriteRegStr HKLM "Software\Tindra" "InstallDir" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Tindra"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Tindra developers"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Tindra.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
    SetShellVarContext all
    Delete "$SMPROGRAMS\Tindra.lnk"
    RMDir /r "$INSTDIR"
    RMDir /r "$COMMONFILES64\VST3\Tindra.vst3"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
    DeleteRegKey HKLM "Software\Tindra"
SectionEnd
