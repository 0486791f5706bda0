// Configurations and what the setup does with each, the engine answering success: the unit
// tests run every row through the whole setup on the fake machine, setupcfg's tests through
// `check`, which must refuse every configuration the setup refuses (naming its exit code) and
// stay silent on those it runs.
#pragma once

// The rows fill this aggregate by position, so a field added or moved here shifts the values of
// the whole table. The four text fields share one type, and swapping embedded and beside would
// still compile.
struct ConfigRow {
  const char* name;
  // Lines are joined by \n with none after the last, and what follows the equals sign counts to
  // its last character: "DATABASE=pkg.msi " keeps its blank and is expected to end with 82. An
  // empty value differs from a missing property: "DATABASE=" expects 82, no DATABASE or PATCH line
  // at all expects 1814.
  const char* properties;  // "NAME=VALUE" lines
  // With BASEURL=local the package has to come from here: the row that names pkg.msi but leaves
  // this null expects 1814.
  const char* embedded;    // the package embedded as MSI_RESOURCE, or null
  // Set only in rows without a BASEURL, and never together with embedded.
  const char* beside;      // a package file beside the setup (C:\dl\), or null
  unsigned setupExit;      // what the setup ends with
  // True only beside a setupExit of 0, since a refused configuration is already reported by its
  // code. UI_LEVEL=quiet, for instance, still ends with 0 but has to draw a warning.
  bool checkWarns;         // the setup runs, but not as its author may think: check says so
};

// A hex escape takes in every hex digit that follows it, so the blank after \xE0 also ends the
// escape. None of the bytes is zero, so the text can be read up to its terminator.
inline constexpr char kRowPackage[] = "\xD0\xCF\x11\xE0 package";

// Neighbouring rows mark both sides of a rule: blanks and dots inside a name pass while a trailing
// one is refused, and MINIMUM_MSI=149 sits just under the lowest accepted value. Names are judged
// by their last part, after either slash, so sub/NUL is refused while sub\dir/pkg.msi runs. The
// literal with \x1f is split in two because the b after it would otherwise be read as a third hex
// digit. Every row with neither an embedded package nor one beside the setup expects a refusal, so
// none depends on a download succeeding.
inline constexpr ConfigRow kConfigRows[] = {
    {"embedded", "BASEURL=local\nDATABASE=pkg.msi", kRowPackage, nullptr, 0, false},
    {"embedded, folders before the name", "BASEURL=LOCAL\nDATABASE=sub\\dir/pkg.msi", kRowPackage, nullptr, 0, false},
    {"embedded patch, MAJPATCH in any case", "BASEURL=local\nPATCH=fix.msp\nOPERATION=majpatch", kRowPackage, nullptr, 0, false},
    {"beside, INSTALLUPD", "DATABASE=pkg.msi\nOPERATION=InstallUpd", nullptr, "pkg.msi", 0, false},
    {"device name", "BASEURL=local\nDATABASE=con.msi", kRowPackage, nullptr, 82, false},
    {"device name after a folder", "BASEURL=local\nDATABASE=sub/NUL", kRowPackage, nullptr, 82, false},
    {"numbered device", "BASEURL=local\nDATABASE=lpt1.msi", kRowPackage, nullptr, 82, false},
    {"dot-dot", "BASEURL=local\nDATABASE=..\\..\\..", kRowPackage, nullptr, 82, false},
    {"a folder, no name", "BASEURL=local\nDATABASE=sub\\", kRowPackage, nullptr, 82, false},
    {"drive-relative name", "BASEURL=local\nDATABASE=c:pkg.msi", kRowPackage, nullptr, 82, false},
    {"stream", "BASEURL=local\nDATABASE=pkg.msi:evil", kRowPackage, nullptr, 82, false},
    {"star", "BASEURL=local\nDATABASE=a*b.msi", kRowPackage, nullptr, 82, false},
    {"bar", "BASEURL=local\nDATABASE=a|b.msi", kRowPackage, nullptr, 82, false},
    {"question mark", "BASEURL=local\nDATABASE=sub\\a?b.msi", kRowPackage, nullptr, 82, false},
    {"double quote", "BASEURL=local\nDATABASE=a\"b.msi", kRowPackage, nullptr, 82, false},
    {"angle brackets", "BASEURL=local\nPATCH=<fix>.msp", kRowPackage, nullptr, 82, false},
    {"control character", "BASEURL=local\nDATABASE=a\x1f" "b.msi", kRowPackage, nullptr, 82, false},
    {"device before blanks", "BASEURL=local\nDATABASE=con .msi", kRowPackage, nullptr, 82, false},
    {"trailing dot", "BASEURL=local\nDATABASE=pkg.msi.", kRowPackage, nullptr, 82, false},
    {"trailing blank", "BASEURL=local\nDATABASE=pkg.msi ", kRowPackage, nullptr, 82, false},
    {"empty name", "BASEURL=local\nDATABASE=", kRowPackage, nullptr, 82, false},
    {"blanks and dots inside", "BASEURL=local\nDATABASE=my pkg..v2.msi", kRowPackage, nullptr, 0, false},
    {"downloaded, star", "BASEURL=http://dl.example.test/\nDATABASE=a*b.msi", nullptr, nullptr, 123, false},
    {"downloaded, bar after a folder", "BASEURL=http://dl.example.test/\nDATABASE=sub/a|b.msi", nullptr, nullptr, 123, false},
    {"downloaded, trailing dot", "BASEURL=http://dl.example.test/\nPATCH=fix.msp.", nullptr, nullptr, 123, false},
    {"downloaded, device", "BASEURL=http://dl.example.test/\nDATABASE=aux.msi", nullptr, nullptr, 123, false},
    {"downloaded, control character", "BASEURL=http://dl.example.test/\nDATABASE=\x01.msi", nullptr, nullptr, 123, false},
    {"base of another scheme", "BASEURL=htps://x\nDATABASE=pkg.msi", nullptr, nullptr, 12006, false},
    {"base without a scheme", "BASEURL=downloads\nDATABASE=pkg.msi", nullptr, nullptr, 12006, false},
    {"base without a host", "BASEURL=https://\nDATABASE=pkg.msi", nullptr, nullptr, 12005, false},
    {"base with a blank", "BASEURL=http://exa mple.com/\nDATABASE=pkg.msi", nullptr, nullptr, 12005, false},
    {"base with an open IPv6 literal", "BASEURL=http://[::1/\nDATABASE=pkg.msi", nullptr, nullptr, 12005, false},
    {"base with a query", "BASEURL=https://host/a?b\nDATABASE=pkg.msi", nullptr, nullptr, 12005, false},
    {"base with a fragment", "BASEURL=https://host/a#b\nDATABASE=pkg.msi", nullptr, nullptr, 12005, false},
    {"base with a port that is no number", "BASEURL=http://host:8o/\nDATABASE=pkg.msi", nullptr, nullptr, 12005, false},
    {"base before a name that names no file", "BASEURL=ftp://host/\nDATABASE=a*b.msi", nullptr, nullptr, 12006, false},
    {"upgrade base of another scheme", "BASEURL=local\nDATABASE=pkg.msi\nINSTLOCATION=ftp://host/", kRowPackage, nullptr, 0, true},
    {"upgrade base with a query", "BASEURL=local\nDATABASE=pkg.msi\nINSTLOCATION=https://host/?a", kRowPackage, nullptr, 0, true},
    {"upgrade base with an IPv6 literal and a port", "BASEURL=local\nDATABASE=pkg.msi\nINSTLOCATION=HTTPS://[::1]:8443/redist", kRowPackage, nullptr, 0, false},
    {"patch operation for a database", "BASEURL=local\nDATABASE=pkg.msi\nOPERATION=MINPATCH", kRowPackage, nullptr, 87, false},
    {"database operation for a patch", "BASEURL=local\nPATCH=fix.msp\nOPERATION=INSTALL", kRowPackage, nullptr, 87, false},
    {"unknown operation", "DATABASE=pkg.msi\nOPERATION=REPAIR", nullptr, "pkg.msi", 87, false},
    {"minimum below 150", "BASEURL=local\nDATABASE=pkg.msi\nMINIMUM_MSI=149", kRowPackage, nullptr, 87, false},
    {"minimum not a number", "BASEURL=local\nDATABASE=pkg.msi\nMINIMUM_MSI=2.0", kRowPackage, nullptr, 87, false},
    {"no package named", "BASEURL=local\nOPERATION=INSTALL", kRowPackage, nullptr, 1814, false},
    {"local without a package", "BASEURL=local\nDATABASE=pkg.msi", nullptr, nullptr, 1814, false},
    {"malformed pin", "BASEURL=local\nDATABASE=pkg.msi\nPACKAGE_SHA256=12ab", kRowPackage, nullptr, 4, false},
    {"pin of another package", "BASEURL=local\nDATABASE=pkg.msi\nPACKAGE_SHA256=0000000000000000000000000000000000000000000000000000000000000000", kRowPackage, nullptr, 4, false},
    {"unknown interface level", "BASEURL=local\nDATABASE=pkg.msi\nUI_LEVEL=quiet", kRowPackage, nullptr, 0, true},
    {"quiet messages logged", "BASEURL=local\nDATABASE=pkg.msi\nQUIET_MESSAGES=Log", kRowPackage, nullptr, 0, false},
    {"quiet messages of an unknown kind", "BASEURL=local\nDATABASE=pkg.msi\nQUIET_MESSAGES=hide", kRowPackage, nullptr, 0, true},
    // A misspelt name is a property nobody reads: the operation stays DEFAULT.
    {"a property the setup does not read", "BASEURL=local\nDATABASE=pkg.msi\nOPERATON=MINPATCH", kRowPackage, nullptr, 0, true},
};
