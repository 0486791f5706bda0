// Every setup property the setup reads, with its values and what it does when absent: the list
// setupcfg refuses unknown names by, prints (`setupcfg properties`) and the README's reference
// follows. A unit test runs the setup over the fake and holds this list to the names it looked up.
#pragma once

struct SetupPropertyInfo {
  const char* name;
  const char* values;
  const char* absent;  // what the setup does without it
  const char* meaning;
};

inline constexpr SetupPropertyInfo kSetupProperties[] = {
    {"BASEURL", "local, or an http:// or https:// URL of the package's folder",
     "the package lies beside the setup",
     "where the package comes from: embedded (local), or downloaded from this folder"},
    {"DATABASE", "the package's file name or relative path (.msi)", "PATCH is read instead",
     "the product package to install"},
    {"PATCH", "the patch's file name or relative path (.msp)",
     "without DATABASE either: the setup ends with 1814",
     "the patch to apply; read only when DATABASE is absent"},
    {"OPERATION", "DEFAULT, INSTALL, INSTALLUPD (a package); DEFAULT, MINPATCH, MAJPATCH (a patch)",
     "DEFAULT", "what the engine is asked to do"},
    {"UI_LEVEL", "Interactive, Passive, Silent", "Interactive",
     "the engine's interface level; a quiet command line (/q) makes it Silent"},
    {"QUIET_MESSAGES", "show, log", "show",
     "a quiet run's messages: boxes (show), or trace lines with every question answered No (log)"},
    {"PRODUCTNAME", "text", "\"Corvane\" (string 17)",
     "the name in \"Preparing to install '<name>'...\""},
    {"MINIMUM_MSI", "a number of at least 150: the engine's major version x 100 + minor", "200",
     "the oldest Windows Installer the package runs on; an older one is offered an upgrade"},
    {"INSTMSIA", "the redistributable's relative path (9x family)",
     "an accepted upgrade on 9x ends with 1814",
     "the Windows Installer redistributable for Windows 9x"},
    {"INSTMSIW", "the redistributable's relative path (NT family)",
     "an accepted upgrade on NT ends with 1814",
     "the Windows Installer redistributable for Windows NT"},
    {"INSTLOCATION", "an http:// or https:// URL of the redistributables' folder",
     "the redistributable lies beside the setup",
     "where INSTMSIA and INSTMSIW are downloaded from (always checked for a trusted signature)"},
    {"PACKAGE_SHA256", "64 hexadecimal digits", "no pin",
     "the package's SHA-256: any other package is refused (4); a pinned download needs no signature"},
    {"PROPERTIES", "the engine's command line of property assignments (NAME=value ...)",
     "the setup chooses its own command line", "handed to the engine as they stand"},
};
