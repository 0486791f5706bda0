; The general-purpose peer of the bench: a silent NSIS installer that carries the same package,
; unpacks it into its plug-ins folder and hands it to msiexec, ending with msiexec's result.
;   makensis -DPACKAGE=<path of the .msi> -DOUTFILE=<path of the .exe> peer.nsi
Unicode true
; wine64 only: the x86 stub would need a 32-bit Wine.
Target amd64-unicode
Name "Corvane bench peer"
OutFile "${OUTFILE}"
SilentInstall silent
RequestExecutionLevel user

Section
  InitPluginsDir
  SetOutPath "$PLUGINSDIR"
  ClearErrors
  File "/oname=package.msi" "${PACKAGE}"
  ; A failed unpack or start must not end with 0: $0 would be left empty.
  IfErrors 0 +3
    SetErrorLevel 82
    Quit
  ExecWait '"$SYSDIR\msiexec.exe" /i "$PLUGINSDIR\package.msi" /qn' $0
  IfErrors 0 +3
    SetErrorLevel 1603
    Quit
  SetErrorLevel $0
SectionEnd
