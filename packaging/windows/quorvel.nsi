; The Windows installer of Quorvel: quorvel.exe and quorvel-connector.exe (with any DLLs beside
; them) into Program Files\Quorvel, the guides beside them, and an entry under Apps that removes it
; all again. Built by packaging/windows/build-installer, which passes:
;   FILES_NSH   the folder of the generated lists of the files to install (files.nsh) and to
;               remove (unfiles.nsh): the programs, DLLs beside them, and the guides
;   OUT_FILE    the installer to write
;   LICENSE_TXT the licence page's text: Quorvel's MIT licence and where the libraries' are
;   VERSION     the release, from the project's version in CMakeLists.txt
; Silent use: quorvel-<version>-setup.exe /S, and "%ProgramFiles%\Quorvel\uninstall.exe" /S.
; Installing over an earlier installation stops the services "Quorvel" and "QuorvelConnector" that
; run from it, replaces the files and starts those services again.

; A 64-bit installer for the 64-bit programs (and so that 64-bit-only wine runs it too).
Target amd64-unicode
SetCompressor /SOLID lzma

!include "x64.nsh"
!include "LogicLib.nsh"
!include "StrFunc.nsh"
!include "WinMessages.nsh"
${StrStr}
${UnStrRep}

!define PRODUCT "Quorvel"
!ifndef VERSION
  !error "VERSION is passed by build-installer"
!endif
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvel"
!define ENV_KEY "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUT_FILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
RequestExecutionLevel admin
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "Quorvel door-game hub and connector installer"
VIAddVersionKey "LegalCopyright" "the Quorvel developers"

LicenseData "${LICENSE_TXT}"
LicenseForceSelection off

Page license
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP "Quorvel needs 64-bit Windows." /SD IDOK
    Abort
  ${EndIf}
  SetRegView 64
FunctionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

Var hubWasRunning
Var connectorWasRunning

; StopService <exe> <result variable>: asks the installed program to stop its service. Its exit
; status is 0 only when the service was installed and took the stop, that is when it ran. Then
; waits (up to 30 s) until the program's file can be written, which is when its process has ended.
!macro StopService EXE RESULT
  StrCpy ${RESULT} 0
  ${If} ${FileExists} "$INSTDIR\${EXE}"
    ClearErrors
    ExecWait '"$INSTDIR\${EXE}" service stop' $0
    ${If} ${Errors}
      StrCpy $0 1
    ${EndIf}
    ${If} $0 == 0
      StrCpy ${RESULT} 1
      StrCpy $1 0
      ${Do}
        ClearErrors
        FileOpen $2 "$INSTDIR\${EXE}" a
        ${IfNot} ${Errors}
          FileClose $2
          ${Break}
        ${EndIf}
        Sleep 200
        IntOp $1 $1 + 1
      ${LoopUntil} $1 >= 150
    ${EndIf}
  ${EndIf}
!macroend

; The machine's PATH gets the installation folder, so that quorvel and quorvel-connector run from
; any folder, and loses it again at uninstall. NSIS holds at most NSIS_MAX_STRLEN - 1 characters in
; a string: a PATH it cannot read whole (ReadRegStr then fails) or that would not fit once the
; folder is added is left as it is, with a message, rather than written back cut short.
!macro PathLeftAlone WHY
  DetailPrint "PATH left as it is: ${WHY}"
  MessageBox MB_ICONINFORMATION "The system PATH was left as it is: ${WHY}.$\r$\nAdd $INSTDIR to it by hand to run quorvel and quorvel-connector from any folder." /SD IDOK
!macroend

Function AddToPath
  ClearErrors
  ReadRegStr $0 HKLM "${ENV_KEY}" "Path"
  ${If} ${Errors}
    !insertmacro PathLeftAlone "it is too long for this installer to read (or missing)"
    Return
  ${EndIf}
  ${StrStr} $1 ";$0;" ";$INSTDIR;"
  ${If} $1 != ""
    Return  ; already there (an upgrade)
  ${EndIf}
  StrLen $1 $0
  StrLen $2 "$INSTDIR"
  IntOp $1 $1 + $2
  IntOp $1 $1 + 1
  ${If} $1 >= ${NSIS_MAX_STRLEN}
    !insertmacro PathLeftAlone "it is too long for this installer to change safely"
    Return
  ${EndIf}
  StrCpy $1 $0 "" -1
  ${If} $0 == ""
  ${OrIf} $1 == ";"
    StrCpy $0 "$0$INSTDIR"
  ${Else}
    StrCpy $0 "$0;$INSTDIR"
  ${EndIf}
  WriteRegExpandStr HKLM "${ENV_KEY}" "Path" $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "AddedToPath" 1
  SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
FunctionEnd

Function un.RemoveFromPath
  ClearErrors
  ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "AddedToPath"
  ${If} $0 != 1
    Return  ; the installer did not add it
  ${EndIf}
  ClearErrors
  ReadRegStr $0 HKLM "${ENV_KEY}" "Path"
  ${If} ${Errors}
    !insertmacro PathLeftAlone "it is too long for this uninstaller to read (or missing); take $INSTDIR out of it by hand"
    Return
  ${EndIf}
  StrLen $1 $0
  IntOp $1 $1 + 2
  ${If} $1 >= ${NSIS_MAX_STRLEN}
    !insertmacro PathLeftAlone "it is too long for this uninstaller to change safely; take $INSTDIR out of it by hand"
    Return
  ${EndIf}
  ; What the installer added, at the end, comes off exactly; elsewhere, each entry of the folder.
  StrLen $1 ";$INSTDIR"
  StrCpy $2 $0 "" -$1
  ${If} $2 == ";$INSTDIR"
    StrCpy $2 $0 -$1
  ${Else}
    ${UnStrRep} $2 ";$0;" ";$INSTDIR;" ";"
    StrCpy $2 $2 "" 1
    StrCpy $2 $2 -1
  ${EndIf}
  ${If} $2 != $0
    WriteRegExpandStr HKLM "${ENV_KEY}" "Path" $2
    SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
  ${EndIf}
FunctionEnd

Section "Quorvel" main
  SectionIn RO
  SetOutPath "$INSTDIR"
  ; An upgrade: services that run the programs being replaced keep them open.
  !insertmacro StopService "quorvel.exe" $hubWasRunning
  !insertmacro StopService "quorvel-connector.exe" $connectorWasRunning
  !include "${FILES_NSH}\files.nsh"
  ${If} $hubWasRunning == 1
    ExecWait '"$INSTDIR\quorvel.exe" service start'
  ${EndIf}
  ${If} $connectorWasRunning == 1
    ExecWait '"$INSTDIR\quorvel-connector.exe" service start'
  ${EndIf}
  WriteUninstaller "$INSTDIR\uninstall.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT} ${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "the Quorvel developers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  Call AddToPath
SectionEnd

Section "Uninstall"
  ; Services that still run these programs would keep them locked and point at removed files.
  ; Their own commands stop and remove them; when none is installed they only say so.
  ExecWait '"$INSTDIR\quorvel.exe" service stop'
  ExecWait '"$INSTDIR\quorvel.exe" service remove'
  ExecWait '"$INSTDIR\quorvel-connector.exe" service stop'
  ExecWait '"$INSTDIR\quorvel-connector.exe" service remove'

  Call un.RemoveFromPath

  ; Only what the installer put there: hub folders and settings elsewhere are the operator's.
  !include "${FILES_NSH}\unfiles.nsh"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
