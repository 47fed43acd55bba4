; The Windows installer: every format in the folder hosts look in, each a component of its own with its
; folder changeable on a page of its own or from the command line, and an uninstaller registered with the
; system that removes what the install made and nothing else.
;
; makensis -DVERSION=1.0.0 -DWIN64=<64-bit build> -DWIN32=<32-bit build> -DLICENSE=<file> -DOUTFILE=<exe>
;
; Silent install for deploying machines (folders optional; /D= must come last and takes no quotes):
;   Tessary-<version>-windows-setup.exe /S /VST3DIR=<folder> /VST2DIR64=<folder> /VST2DIR32=<folder>
;                                           /D=<program folder>

Unicode true
; A 64-bit installer: it sees the 64-bit registry and Program Files as they are, as the 64-bit plug-ins do.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include Sections.nsh
!include StrFunc.nsh
${StrRep}

!define PRODUCT Tessary
!define VENDOR KESSMARK
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${VENDOR}\${PRODUCT}"
BrandingText "${VENDOR} ${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey ProductName "${PRODUCT}"
VIAddVersionKey CompanyName "${VENDOR}"
VIAddVersionKey FileDescription "${PRODUCT} ${VERSION} setup"
VIAddVersionKey FileVersion "${VERSION}"
VIAddVersionKey ProductVersion "${VERSION}"
VIAddVersionKey LegalCopyright "${VENDOR}, GPL-3.0-or-later"

Var Vst3Dir
Var Vst2Dir64
Var Vst2Dir32
Var CreatedCount

!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC

!insertmacro MUI_PAGE_LICENSE "${LICENSE}"
!insertmacro MUI_PAGE_COMPONENTS

!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipUnlessVst3
!define MUI_DIRECTORYPAGE_VARIABLE $Vst3Dir
!define MUI_PAGE_HEADER_TEXT "VST3 plug-in"
!define MUI_PAGE_HEADER_SUBTEXT "Where your hosts look for VST3 plug-ins."
!define MUI_DIRECTORYPAGE_TEXT_TOP "The Tessary.vst3 bundle (64-bit) goes into this folder."
!insertmacro MUI_PAGE_DIRECTORY

!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipUnlessVst2x64
!define MUI_DIRECTORYPAGE_VARIABLE $Vst2Dir64
!define MUI_PAGE_HEADER_TEXT "VST2 plug-in, 64-bit"
!define MUI_PAGE_HEADER_SUBTEXT "Where your 64-bit hosts look for VST2 plug-ins."
!define MUI_DIRECTORYPAGE_TEXT_TOP "Tessary.dll for 64-bit hosts goes into this folder."
!insertmacro MUI_PAGE_DIRECTORY

!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipUnlessVst2x86
!define MUI_DIRECTORYPAGE_VARIABLE $Vst2Dir32
!define MUI_PAGE_HEADER_TEXT "VST2 plug-in, 32-bit"
!define MUI_PAGE_HEADER_SUBTEXT "Where your 32-bit hosts look for VST2 plug-ins."
!define MUI_DIRECTORYPAGE_TEXT_TOP "Tessary.dll for 32-bit hosts goes into this folder."
!insertmacro MUI_PAGE_DIRECTORY

!define MUI_PAGE_HEADER_TEXT "Program folder"
!define MUI_PAGE_HEADER_SUBTEXT "Where the standalone program, the uninstaller and the licence go."
!define MUI_DIRECTORYPAGE_TEXT_TOP "Tessary.exe (when chosen), the uninstaller and the licence go into this folder."
!insertmacro MUI_PAGE_DIRECTORY

!insertmacro MUI_PAGE_INSTFILES

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE English

; Makes the folder in $0 and each missing folder above it, recording every one it makes in the uninstall key
; (deepest first), so the uninstaller removes exactly the folders the install created.
Function MakeFolder
  Push $1
  StrCpy $1 $0
  ${DoUntil} ${FileExists} "$1\*.*"
    IntOp $CreatedCount $CreatedCount + 1
    WriteRegStr HKLM "${UNINSTALL_KEY}" "CreatedFolder$CreatedCount" $1
    ${GetParent} $1 $1
  ${Loop}
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" CreatedFolders $CreatedCount
  CreateDirectory $0
  Pop $1
FunctionEnd

!macro MakeFolder FOLDER
  StrCpy $0 "${FOLDER}"
  Call MakeFolder
!macroend

; Removes what an install recorded: each component's files from its folder, then the folders it created
; (only while empty: what others put there since stays). The record keeps the created folders still there,
; so installing again over an earlier install (an update, or into other folders) leaves no file behind and
; the one uninstall still removes every folder either install made.
!macro RemoveInstalled
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" Vst3Folder
  ${If} $0 != ""
    RMDir /r "$0\Tessary.vst3"
  ${EndIf}
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" Vst2Folder64
  ${If} $0 != ""
    Delete "$0\Tessary.dll"
  ${EndIf}
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" Vst2Folder32
  ${If} $0 != ""
    Delete "$0\Tessary.dll"
  ${EndIf}
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" StartMenuShortcut
  ${If} $0 != ""
    Delete $0
  ${EndIf}
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" InstallLocation
  ${If} $0 != ""
    Delete "$0\Tessary.exe"
    Delete "$0\LICENSE.txt"
    Delete "$0\Uninstall.exe"
  ${EndIf}
  DeleteRegValue HKLM "${UNINSTALL_KEY}" Vst3Folder
  DeleteRegValue HKLM "${UNINSTALL_KEY}" Vst2Folder64
  DeleteRegValue HKLM "${UNINSTALL_KEY}" Vst2Folder32
  DeleteRegValue HKLM "${UNINSTALL_KEY}" StartMenuShortcut
  DeleteRegValue HKLM "${UNINSTALL_KEY}" DisplayIcon

  ; A folder made for one component may hold another's, made later: as many passes as folders.
  ReadRegDWORD $1 HKLM "${UNINSTALL_KEY}" CreatedFolders
  ${For} $3 1 $1
    ${For} $2 1 $1
      ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "CreatedFolder$2"
      RMDir $0
    ${Next}
  ${Next}
  StrCpy $3 0
  ${For} $2 1 $1
    ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "CreatedFolder$2"
    DeleteRegValue HKLM "${UNINSTALL_KEY}" "CreatedFolder$2"
    ${If} ${FileExists} "$0\*.*"
      IntOp $3 $3 + 1
      WriteRegStr HKLM "${UNINSTALL_KEY}" "CreatedFolder$3" $0
    ${EndIf}
  ${Next}
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" CreatedFolders $3
!macroend

; The program folder holds the uninstaller whichever components are chosen; it comes first, so the record
; of created folders has a key to live in. An earlier install goes first.
Section "-Program folder"
  SetShellVarContext all
  !insertmacro RemoveInstalled
  ReadRegDWORD $CreatedCount HKLM "${UNINSTALL_KEY}" CreatedFolders
  IntOp $CreatedCount $CreatedCount + 0
  WriteRegStr HKLM "${UNINSTALL_KEY}" DisplayName "${PRODUCT}"
  !insertmacro MakeFolder $INSTDIR
  SetOutPath $INSTDIR
  File /oname=LICENSE.txt "${LICENSE}"
  WriteUninstaller "$INSTDIR\Uninstall.exe"
SectionEnd

; The bundle is wholly ours: it goes in one piece, and goes again in one piece.
Section "VST3 plug-in" SectionVst3
  !insertmacro MakeFolder $Vst3Dir
  SetOutPath "$Vst3Dir\Tessary.vst3"
  File /r "${WIN64}\VST3\Tessary.vst3\*.*"
  WriteRegStr HKLM "${UNINSTALL_KEY}" Vst3Folder $Vst3Dir
SectionEnd

Section "VST2 plug-in, 64-bit" SectionVst2x64
  !insertmacro MakeFolder $Vst2Dir64
  SetOutPath $Vst2Dir64
  File "${WIN64}\vst2\Tessary.dll"
  WriteRegStr HKLM "${UNINSTALL_KEY}" Vst2Folder64 $Vst2Dir64
SectionEnd

Section "VST2 plug-in, 32-bit" SectionVst2x86
  !insertmacro MakeFolder $Vst2Dir32
  SetOutPath $Vst2Dir32
  File "${WIN32}\vst2\Tessary.dll"
  WriteRegStr HKLM "${UNINSTALL_KEY}" Vst2Folder32 $Vst2Dir32
SectionEnd

Section "Standalone program" SectionStandalone
  SetOutPath $INSTDIR
  File "${WIN64}\Standalone\Tessary.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\Tessary.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" StartMenuShortcut "$SMPROGRAMS\${PRODUCT}.lnk"
  WriteRegStr HKLM "${UNINSTALL_KEY}" DisplayIcon "$INSTDIR\Tessary.exe"
SectionEnd

; The entry in the system's list of programs.
Section "-Registration" SectionRegistration
  WriteRegStr HKLM "${UNINSTALL_KEY}" DisplayVersion "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" Publisher "${VENDOR}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" InstallLocation "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" UninstallString '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" QuietUninstallString '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" NoModify 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" NoRepair 1
  StrCpy $0 0
  ${For} $1 0 ${SectionRegistration}
    ${If} ${SectionIsSelected} $1
      SectionGetSize $1 $2
      IntOp $0 $0 + $2
    ${EndIf}
  ${Next}
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" EstimatedSize $0
SectionEnd

Function SkipUnlessVst3
  ${IfNot} ${SectionIsSelected} ${SectionVst3}
    Abort
  ${EndIf}
FunctionEnd

Function SkipUnlessVst2x64
  ${IfNot} ${SectionIsSelected} ${SectionVst2x64}
    Abort
  ${EndIf}
FunctionEnd

Function SkipUnlessVst2x86
  ${IfNot} ${SectionIsSelected} ${SectionVst2x86}
    Abort
  ${EndIf}
FunctionEnd

; A folder given on the command line as /NAME=folder replaces the default in the variable. Quotes are
; dropped first, so both /NAME="C:\My Plugins" and "/NAME=C:\My Plugins" (as deployment tools quote) work.
!macro FolderOption NAME VARIABLE
  ClearErrors
  ${GetOptions} $R0 "/${NAME}=" $R1
  ${IfNot} ${Errors}
    StrCpy ${VARIABLE} $R1
  ${EndIf}
!macroend

Function .onInit
  SetRegView 64
  SetShellVarContext all
  StrCpy $Vst3Dir "$COMMONFILES64\VST3"
  StrCpy $Vst2Dir64 "$PROGRAMFILES64\VSTPlugins"
  StrCpy $Vst2Dir32 "$PROGRAMFILES32\VSTPlugins"
  ${GetParameters} $R0
  ${StrRep} $R0 $R0 '"' ''
  !insertmacro FolderOption VST3DIR $Vst3Dir
  !insertmacro FolderOption VST2DIR64 $Vst2Dir64
  !insertmacro FolderOption VST2DIR32 $Vst2Dir32
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

; What the install recorded goes, then the key.
Section Uninstall
  !insertmacro RemoveInstalled
  DeleteRegKey HKLM "${UNINSTALL_KEY}"

  ; Run from the program folder, the uninstaller works from a copy of itself in the temporary folder, which
  ; cannot go while it runs: the system removes it at the next restart, the copy and then its folder.
  ${If} $EXEDIR != $INSTDIR
    Delete /REBOOTOK "$EXEPATH"
    RMDir /REBOOTOK "$EXEDIR"
  ${EndIf}
SectionEnd
