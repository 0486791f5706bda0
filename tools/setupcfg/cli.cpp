#include "cli.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "authenticode.h"
#include "check.h"
#include "common/setup_properties.h"
#include "common/setup_rules.h"
#include "package_info.h"
#include "pe_image.h"
#include "product_res.h"
#include "sha256.h"
#include "whole_file.h"
#include "sign.h"
#include "../../res/ids.h"

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <limits.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace {

using setupcfg::Bytes;
using setupcfg::ResourceName;
using setupcfg::ResourceTree;

// One command's synopsis (as the usage lists it) and what `setupcfg COMMAND --help` adds.
struct CommandHelp {
  const char* name;
  const char* summary;
  const char* synopsis;
  const char* details;
};

const CommandHelp kCommands[] = {
    {"show", "lists a setup's properties, package, pin, version, icon, strings and signature",
     "setupcfg show  SETUP.exe\n", ""},
    {"set", "writes properties, the package, the pin and the product's resources into a setup",
     "setupcfg set   SETUP.exe -o OUT.exe [NAME=VALUE ...] [--unset NAME ...]\n"
     "                      [--package FILE | --no-package] [--pin FILE] [--clear]\n"
     "                      [--version-string NAME=TEXT ...] [--file-version A.B.C.D]\n"
     "                      [--product-version A.B.C.D] [--icon FILE.ico]\n"
     "                      [--string ID=TEXT ...] [--strings FILE ...] [--force]\n",
     "  NAME=VALUE writes a setup property (`setupcfg properties` lists them; a name the setup\n"
     "  does not read is refused), --unset removes one, --clear removes them all first.\n"
     "  --package embeds FILE and pins it (PACKAGE_SHA256); --no-package removes the package;\n"
     "  --pin pins FILE, a package beside the setup or downloaded, without embedding it.\n"
     "  --package and --pin write MINIMUM_MSI when the package needs a newer engine.\n"
     "  An option of one value is given once; --strings once per language.\n"
     "  --force writes into a PE file that is not a setup, and names the setup does not read.\n"},
    {"new", "makes a setup from an installed stub and a package",
     "setupcfg new   -o OUT.exe --package FILE [--arch i686|x86_64 | --stub STUB.exe]\n"
     "                      [NAME=VALUE ...] [any option of set]\n",
     "  Writes BASEURL=local, DATABASE (PATCH for a patch) naming the package's file and\n"
     "  PRODUCTNAME from the package, then the options as `set` does; a NAME=VALUE given wins.\n"
     "  The stub is setup-ARCH.exe beside setupcfg or in ../share/corvane-setup (i686 unless\n"
     "  --arch says otherwise). Titles the window \"<ProductName> Setup\" unless\n"
     "  --string IDS_CAPTION=... is given.\n"},
    {"check", "judges a setup's configuration by the setup's own rules",
     "setupcfg check SETUP.exe\n",
     "  Prints one line for each thing the setup would refuse or do otherwise than its author\n"
     "  may think, with the exit code it would end with; exit status 1 if there is any.\n"},
    {"sign", "signs a setup, a package or a patch with Authenticode (osslsigncode)",
     "setupcfg sign  FILE -o OUT KEY [--pass-file FILE | --pass-env NAME]\n"
     "                      [--ca CA.pem] [--timestamp URL] [--description TEXT] [--url URL]\n"
     "                      [-v | --verbose]\n",
     "  FILE is a setup, or a Windows Installer package or patch (.msi, .msp); a\n"
     "  signature it carries is replaced. A setup that check finds problems in is\n"
     "  not signed.\n"
     "  KEY is one of: --cert CHAIN.pem --key KEY.pem\n"
     "                 --pkcs12 BUNDLE.p12\n"
     "                 --pkcs11-module MODULE.so --key-id HEXID|pkcs11:URI --cert CHAIN.pem\n"
     "  CHAIN.pem: the signer's certificate first, then its intermediates. The password or\n"
     "  PIN comes from the first line of FILE or from the environment variable NAME (or,\n"
     "  on a terminal, is asked for), never from the command line. Without --ca the chain\n"
     "  is checked against the system's trusted roots and one that does not reach them is\n"
     "  a warning; with --ca it must reach a certificate in CA.pem (a root or an\n"
     "  intermediate). --description and --url: the program's name and link in the\n"
     "  signature. A failure is one line; -v adds osslsigncode's own account.\n"},
    {"properties", "lists every setup property the setup reads, its values and its default",
     "setupcfg properties\n", ""},
    {"help", "tells how a command is used", "setupcfg help  [COMMAND]\n",
     "  Also: setupcfg --help, setupcfg COMMAND --help, setupcfg --version.\n"},
};

// The synopses of every command, as a wrong usage is answered.
std::string UsageText() {
  std::string text;
  for (const CommandHelp& command : kCommands) text += (text.empty() ? "usage: " : "       ") + std::string(command.synopsis);
  return text;
}

const CommandHelp* FindCommand(const std::string& name) {
  for (const CommandHelp& command : kCommands)
    if (name == command.name) return &command;
  return nullptr;
}

// What --help prints: the whole tool, or one command.
std::string HelpText(const CommandHelp* command) {
  if (command != nullptr)
    return std::string("usage: ") + command->synopsis + command->name + " " + command->summary + ".\n" +
           command->details;
  std::string text = "setupcfg " SETUP_VERSION_TEXT ": makes, inspects, checks and signs a setup.\n" + UsageText() + "\ncommands:\n";
  for (const CommandHelp& c : kCommands) {
    std::string name = c.name;
    text += "  " + name + std::string(12 - name.size(), ' ') + c.summary + "\n";
  }
  return text + "`setupcfg COMMAND --help` tells more of one command; exit status: 0 done, 1 failed, 2 wrong usage.\n";
}

// Far beyond any setup, and below what a 32-bit offset can address.
const uint64_t kMaxInput = 0xF0000000ull;
const char kPackageName[] = "MSI_RESOURCE";
const char kPin[] = "PACKAGE_SHA256";

struct Output {
  std::string* out;
  std::string* err;
  int Fail(const std::string& why) {
    *err += "setupcfg: " + why + "\n";
    return 1;
  }
  int Usage(const std::string& why) {
    *err += "setupcfg: " + why + "\n" + UsageText();
    return 2;
  }
};

bool ReadFile(const std::string& path, Bytes* bytes, std::string* error) {
  return setupcfg::ReadWholeFile(path, kMaxInput, bytes, error, "larger than any setup can be");
}



// Writes `bytes` to `path` whole: into a temporary file, renamed into place at the end; no
// trace of it is left when anything fails.
bool WriteWhole(const std::string& path, const Bytes& bytes, std::string* error) {
  setupcfg::TemporaryFile temp(setupcfg::TemporaryBeside(path, ".tmp"));
  FILE* f = std::fopen(temp.path().c_str(), "wb");
  if (f == nullptr) {
    *error = path + ": cannot be written: " + std::strerror(errno);
    return false;
  }
  bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  ok = (std::fclose(f) == 0) && ok;
  if (ok) ok = setupcfg::MoveIntoPlace(temp.path(), path);
  if (!ok) *error = path + ": cannot be written";
  return ok;
}

bool LoadImage(const std::string& path, setupcfg::PeImage* image, ResourceTree* tree,
               std::string* error) {
  Bytes bytes;
  if (!ReadFile(path, &bytes, error)) return false;
  if (!setupcfg::ReadImage(std::move(bytes), image, tree, error)) {
    *error = path + ": " + *error;
    return false;
  }
  return true;
}

// A setup property's text as the setup reads it: UTF-16LE up to its terminator, here in UTF-8.
std::string PropertyText(const Bytes& bytes) {
  std::u16string text;
  for (size_t i = 0; i + 1 < bytes.size() && (bytes[i] | bytes[i + 1]) != 0; i += 2)
    text.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
  return setupcfg::Utf16ToUtf8(text);
}

// UTF-8 text as the property's resource bytes: UTF-16LE with the terminator. False for text
// that is not UTF-8 (or holds a NUL, which would end the value there).
bool PropertyBytes(const std::string& text, Bytes* bytes) {
  std::u16string wide;
  if (!setupcfg::Utf8ToUtf16(text, &wide)) return false;
  bytes->clear();
  for (char16_t c : wide) {
    bytes->push_back(static_cast<uint8_t>(c));
    bytes->push_back(static_cast<uint8_t>(c >> 8));
  }
  bytes->insert(bytes->end(), {0, 0});
  return true;
}

// A property name as the setup looks it up: letters, digits and '_', kept in upper case.
bool PropertyName(const std::string& name, std::string* upper) {
  if (name.empty() || name.size() > 64) return false;
  upper->clear();
  for (char c : name) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
    *upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return true;
}


std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Sha256Of(const Bytes& bytes) { return setupcfg::Sha256Hex(bytes.data(), bytes.size()); }

bool IsLocal(const std::map<std::string, std::string>& props) {
  auto base = props.find("BASEURL");
  return PackageSourceOf(base != props.end() ? base->second.c_str() : nullptr,
                         EqualsIgnoringAsciiCase) == PackageSourceRule::kSourceEmbedded;
}

const setupcfg::ResourceData* First(const ResourceTree& tree, uint16_t type, const ResourceName& name) {
  auto t = tree.find(ResourceName::Id(type));
  if (t == tree.end()) return nullptr;
  auto n = t->second.find(name);
  if (n == t->second.end() || n->second.empty()) return nullptr;
  // The neutral language when there is one, as the setup's lookup prefers it.
  auto neutral = n->second.find(0);
  return neutral != n->second.end() ? &neutral->second : &n->second.begin()->second;
}

// A setup of this project, made from one of its stubs: its manifest names the setup's assembly,
// which setupcfg never changes.
bool IsSetup(const ResourceTree& tree) {
  static const char kIdentity[] = "name=\"Corvane.Setup\"";
  const setupcfg::ResourceData* manifest = First(tree, setupcfg::kRtManifest, ResourceName::Id(1));
  return manifest != nullptr &&
         std::search(manifest->bytes.begin(), manifest->bytes.end(), kIdentity,
                     kIdentity + sizeof(kIdentity) - 1) != manifest->bytes.end();
}

std::string NotASetup(const std::string& path) {
  return path + ": not a setup made from this tool's stubs (its manifest does not name Corvane.Setup)";
}

std::map<std::string, std::string> Properties(const ResourceTree& tree) {
  std::map<std::string, std::string> props;
  auto t = tree.find(ResourceName::Id(setupcfg::kRtSetupProperty));
  if (t == tree.end()) return props;
  for (const auto& name : t->second) {
    if (!name.first.isText) continue;
    const setupcfg::ResourceData* data = First(tree, setupcfg::kRtSetupProperty, name.first);
    if (data != nullptr) props[name.first.Display()] = PropertyText(data->bytes);
  }
  return props;
}

// What the embedded package is, read from memory: nothing is written beside the setup, whose
// folder may not be writable.
PackageInfo Inspect(const Bytes& package, std::string* error) {
  PackageInfo info;
  if (!InspectPackageData(package.data(), package.size(), &info)) *error = info.error;
  return info;
}

std::string Describe(const PackageInfo& info) {
  switch (info.kind) {
    case PackageInfo::Database:
      if (!PackageInspectionAvailable())
        return "a Windows Installer package (package inspection is not part of this build)";
      return "a Windows Installer package: ProductName=" + info.productName + ", ProductCode=" +
             info.productCode + ", ProductVersion=" + info.productVersion;
    case PackageInfo::Patch:
      return "a Windows Installer patch";
    default:
      return PackageInspectionAvailable() ? "not a Windows Installer file"
                                          : "(package inspection is not part of this build)";
  }
}

// What the setup will do with its pin, or nothing when it has none.
std::string PinLine(const std::map<std::string, std::string>& props,
                    const setupcfg::ResourceData* package) {
  auto pin = props.find(kPin);
  if (pin == props.end()) return "";
  if (!IsPin(pin->second))
    return "pin: malformed (not 64 hexadecimal digits): the setup refuses every package\n";
  if (IsLocal(props)) {
    if (package == nullptr) return "pin: " + Lower(pin->second) + ", but no package is embedded\n";
    std::string actual = Sha256Of(package->bytes);
    if (actual == Lower(pin->second)) return "pin: " + actual + ", the embedded package's\n";
    return "pin: " + Lower(pin->second) + ", not the embedded package's (" + actual +
           "): the setup refuses it\n";
  }
  return "pin: " + Lower(pin->second) + ", for the package " +
         (props.count("BASEURL") ? "from BASEURL" : "beside the setup") + "\n";
}

// What makes the setup look like its product: the version resource's fields (the fixed
// numbers, then the strings in their order), the icon's sizes and the string tables'
// languages.
std::string ProductLines(const ResourceTree& tree) {
  std::string lines;
  const setupcfg::ResourceData* version = First(tree, setupcfg::kRtVersion, ResourceName::Id(1));
  setupcfg::VersionInfo info;
  std::string error;
  if (version == nullptr) {
    lines += "version: none\n";
  } else if (!setupcfg::ReadVersionResource(version->bytes, &info, &error)) {
    lines += "version: cannot be read: " + error + "\n";
  } else {
    lines += "version: file " + setupcfg::VersionNumberText(info.fileVersion) + ", product " +
             setupcfg::VersionNumberText(info.productVersion) + "\n";
    for (const auto& s : info.strings) lines += "version: " + s.first + "=" + s.second + "\n";
  }
  std::string icon = setupcfg::DescribeIconGroup(tree, setupcfg::kAppIconGroup);
  lines += "icon: " + (icon.empty() ? std::string("none") : icon) + "\n";
  std::string languages;
  for (uint16_t language : setupcfg::StringLanguages(tree)) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", language);
    languages += (languages.empty() ? "" : ", ") + std::string(text);
  }
  lines += "strings: " + (languages.empty() ? std::string("none") : languages) + "\n";
  return lines;
}

// What set is asked to change in the product resources.
struct ProductRequest {
  std::vector<std::pair<std::string, std::string>> versionStrings;  // canonical name, value
  std::set<std::string> numeric;  // the names given by --file-version and --product-version
  std::string iconFile;
  std::vector<std::string> stringsFiles;  // one per language
  std::map<uint16_t, std::u16string> strings;  // --string, for the English table
};

// Takes one of the product options at args[*i]; false when args[*i] is none of them, else
// true with *usage empty or saying what is wrong with it.
bool ProductOption(const std::vector<std::string>& args, size_t* i, ProductRequest* request,
                   std::string* usage) {
  const std::string& a = args[*i];
  if (a != "--version-string" && a != "--file-version" && a != "--product-version" && a != "--icon" &&
      a != "--string" && a != "--strings")
    return false;
  if (*i + 1 >= args.size()) {
    *usage = a + " needs a value";
    return true;
  }
  const std::string& value = args[++*i];
  // One value per field: a second one is a mistake, not a correction.
  auto version = [request, usage](const std::string& name, const std::string& text) {
    for (const auto& v : request->versionStrings)
      if (v.first == name) *usage = name + " is given twice";
    request->versionStrings.emplace_back(name, text);
  };
  if (a == "--icon") {
    if (!request->iconFile.empty()) *usage = "--icon is given twice";
    request->iconFile = value;
  } else if (a == "--strings") {
    request->stringsFiles.push_back(value);
  } else if (a == "--file-version" || a == "--product-version") {
    std::string name = a == "--file-version" ? "FileVersion" : "ProductVersion";
    version(name, value);
    request->numeric.insert(name);
  } else {
    size_t equals = value.find('=');
    std::string name = value.substr(0, equals == std::string::npos ? value.size() : equals);
    if (a == "--version-string") {
      std::string canonical;
      if (equals == std::string::npos || !setupcfg::StandardVersionName(name, &canonical)) {
        *usage = "--version-string needs NAME=VALUE with a standard name (CompanyName, FileDescription, "
                 "FileVersion, ProductName, ProductVersion, LegalCopyright...): " + value;
        return true;
      }
      version(canonical, value.substr(equals + 1));
    } else {
      uint16_t id;
      if (equals == std::string::npos || !setupcfg::ParseStringId(name, &id)) {
        *usage = "--string needs ID=TEXT, the ID a number or an IDS_ name: " + value;
        return true;
      }
      std::u16string text;
      if (!setupcfg::Utf8ToUtf16(setupcfg::Unescape(value.substr(equals + 1)), &text)) {
        *usage = "--string " + name + ": the text is not UTF-8";
        return true;
      }
      if (!request->strings.emplace(id, text).second) *usage = "--string " + name + " is given twice";
    }
  }
  return true;
}

// The version resource set writes: the one the setup has, with the product's name, version
// and manufacturer from an inspected package, then a PRODUCTNAME given (`productName`), then
// the options over them, and the output's file name whenever the setup has a version resource
// (one of a layout set would not write is left alone unless something else is asked of it).
// The stubs' own resource names this project: a setup given a package or a pin
// (`forProduct`) or any product field starts from an empty one instead, so that none of the
// stub's fields is left claiming to describe the product. A string version field is free
// text; the fixed version follows its leading numbers (left as it is when it has none), but
// --file-version and --product-version take numbers only. False with one line when a value
// does not fit.
bool ApplyVersion(const ProductRequest& request, bool forProduct, const PackageInfo* package,
                  const std::string* productName, const std::string& output, ResourceTree* tree,
                  std::string* error) {
  struct Value {
    std::string name, text;
    const char* from;  // where it came from, for the message when it does not fit
    bool followsName = false;  // PRODUCTNAME's: a description made from the old name follows it
  };
  std::vector<Value> values;
  if (package != nullptr) {
    if (!package->productName.empty()) {
      values.push_back({"ProductName", package->productName, ""});
      values.push_back({"FileDescription", package->productName + " Setup", ""});
    }
    if (!package->manufacturer.empty()) values.push_back({"CompanyName", package->manufacturer, ""});
    if (!package->productVersion.empty()) {
      values.push_back({"FileVersion", package->productVersion, " (the package's ProductVersion)"});
      values.push_back({"ProductVersion", package->productVersion, " (the package's ProductVersion)"});
    }
  }
  if (productName != nullptr) values.push_back({"ProductName", *productName, " (PRODUCTNAME)", true});
  for (const auto& v : request.versionStrings) values.push_back({v.first, v.second, ""});

  setupcfg::VersionInfo info;
  const setupcfg::ResourceData* existing = First(*tree, setupcfg::kRtVersion, ResourceName::Id(1));
  if (existing == nullptr && values.empty()) return true;
  if (existing != nullptr && !setupcfg::ReadVersionResource(existing->bytes, &info, error)) {
    if (values.empty()) return true;  // nothing asked of it: kept as it is
    *error = "the setup's " + *error + ": it cannot be changed";
    return false;
  }
  // Without a value to write, only the file name follows the output, and only in a resource
  // this tool would write the same way again: one of another layout (another code page, a
  // table of another language, fields of its own) is kept byte for byte rather than rebuilt.
  if (values.empty() && !forProduct) {
    Bytes same;
    if (!setupcfg::BuildVersionResource(info, &same, error) || same != existing->bytes) {
      error->clear();
      return true;
    }
  }
  const std::string* description = info.Get("FileDescription");
  if ((forProduct || !values.empty()) && description != nullptr && *description == setupcfg::kStubDescription) {
    info = setupcfg::VersionInfo();
    if (values.empty()) {  // a product that names nothing (a patch): no version resource at all
      auto version = tree->find(ResourceName::Id(setupcfg::kRtVersion));
      version->second.erase(ResourceName::Id(1));
      if (version->second.empty()) tree->erase(version);
      return true;
    }
  }
  bool named = false;
  for (const auto& v : request.versionStrings) named = named || v.first == "OriginalFilename";
  if (!named) values.push_back({"OriginalFilename", output.substr(output.find_last_of("/\\") + 1), ""});

  // In order, a later value over an earlier one: only the last of a name is looked at.
  for (size_t i = 0; i < values.size(); ++i) {
    const Value& v = values[i];
    if (std::any_of(values.begin() + static_cast<std::ptrdiff_t>(i) + 1, values.end(),
                    [&v](const Value& later) { return later.name == v.name; }))
      continue;
    bool file = v.name == "FileVersion", product = v.name == "ProductVersion";
    if ((file || product) && !v.text.empty()) {
      uint64_t packed = 0;
      bool found = false;
      bool fits = request.numeric.count(v.name) != 0 && v.from[0] == '\0'
                      ? (found = setupcfg::ParseVersionNumber(v.text, &packed))
                      : setupcfg::LeadingVersionNumber(v.text, &packed, &found);
      if (!fits) {
        *error = v.name + " '" + v.text + "'" + v.from + " is not a version of one to four numbers 0..65535";
        if (package != nullptr && v.text == package->productVersion && v.from[0] != '\0')
          *error += ": give --file-version and --product-version";
        return false;
      }
      if (found) (file ? info.fileVersion : info.productVersion) = packed;
    }
    if (v.followsName) {
      // A description made from the product's name follows the name.
      const std::string* old = info.Get("ProductName");
      const std::string* now = info.Get("FileDescription");
      if (now == nullptr || (old != nullptr && *now == *old + " Setup")) info.Set("FileDescription", v.text + " Setup");
    }
    if (v.text.empty()) {
      info.strings.erase(std::remove_if(info.strings.begin(), info.strings.end(),
                                        [&v](const std::pair<std::string, std::string>& s) { return s.first == v.name; }),
                         info.strings.end());
    } else {
      info.Set(v.name, v.text);
    }
  }
  setupcfg::ResourceData data;
  if (!setupcfg::BuildVersionResource(info, &data.bytes, error)) return false;
  setupcfg::Languages& languages = (*tree)[ResourceName::Id(setupcfg::kRtVersion)][ResourceName::Id(1)];
  languages.clear();
  languages[setupcfg::kEnglish] = data;
  return true;
}


// An icon file of 256 images of 256 x 256 pixels in 32 bits, with room to spare.
const size_t kMostIconFile = 80u << 20;
const size_t kMostTranslationFile = 1u << 20;

// The icon and the strings set is asked for, read and checked before anything is written.
bool ApplyIconAndStrings(const ProductRequest& request, ResourceTree* tree, std::string* error) {
  if (!request.iconFile.empty()) {
    Bytes ico;
    std::vector<setupcfg::IconImage> images;
    if (!setupcfg::ReadWholeFile(request.iconFile, kMostIconFile, &ico, error)) return false;
    if (!setupcfg::ReadIcoFile(ico, &images, error)) {
      *error = request.iconFile + ": " + *error;
      return false;
    }
    setupcfg::ReplaceIconGroup(tree, setupcfg::kAppIconGroup, images);
  }
  // The English texts first, so that a translation's untranslated entries take the new ones.
  if (!request.strings.empty() && !setupcfg::ApplyStrings(tree, setupcfg::kEnglish, request.strings, error))
    return false;
  std::set<uint16_t> languages;
  for (const std::string& file : request.stringsFiles) {
    Bytes bytes;
    setupcfg::Translation translation;
    if (!setupcfg::ReadWholeFile(file, kMostTranslationFile, &bytes, error)) return false;
    if (!setupcfg::ParseTranslation(std::string(bytes.begin(), bytes.end()), &translation, error)) {
      *error = file + ": " + *error;
      return false;
    }
    char language[8];
    std::snprintf(language, sizeof language, "0x%04X", translation.language);
    if (!languages.insert(translation.language).second) {
      *error = file + ": language " + language + " is given by another --strings file too";
      return false;
    }
    if (!setupcfg::ApplyStrings(tree, translation.language, translation.texts, error)) {
      *error = file + ": " + *error;
      return false;
    }
  }
  return true;
}

int Show(const std::vector<std::string>& args, Output o) {
  if (args.size() != 1) return o.Usage("show takes one setup");
  setupcfg::PeImage image;
  ResourceTree tree;
  std::string error;
  if (!LoadImage(args[0], &image, &tree, &error)) return o.Fail(error);
  for (const auto& p : Properties(tree)) *o.out += p.first + "=" + p.second + "\n";
  const setupcfg::ResourceData* package = First(tree, setupcfg::kRtRcData, ResourceName::Text(kPackageName));
  if (package == nullptr) {
    *o.out += "package: none\n";
  } else {
    PackageInfo info = Inspect(package->bytes, &error);
    if (!error.empty()) return o.Fail(error);
    *o.out += "package: " + std::to_string(package->bytes.size()) + " bytes, " + Describe(info) + "\n";
  }
  *o.out += PinLine(Properties(tree), package);
  *o.out += ProductLines(tree);
  std::string algorithm;
  setupcfg::SignedDigest digest = setupcfg::JudgeSignedDigest(image.bytes, &algorithm);
  if (!image.HasCertificate())
    *o.out += "signature: none\n";
  else if (digest == setupcfg::SignedDigest::kUnsigned)  // headers the setup does not find it by
    *o.out += "signature: Authenticode signature present\n";
  else
    *o.out += "signature: " + setupcfg::SignedDigestText(digest) +
              (digest == setupcfg::SignedDigest::kMatches ? "\n" : ": re-sign it\n");
  return 0;
}

// The minimum engine the setup goes by: its MINIMUM_MSI, or the setup's default when it has
// none. False for a value the setup refuses.
bool SetupMinimum(const std::map<std::string, std::string>& props, uint32_t* minimum) {
  auto given = props.find("MINIMUM_MSI");
  *minimum = 200;
  return given == props.end() || ParseMinimumMsi(given->second.c_str(), minimum);
}

// `defaultCaption`: the English IDS_CAPTION new gives the setup unless a --string does.
int Set(const std::vector<std::string>& args, Output o, const std::u16string* defaultCaption = nullptr) {
  std::string input, output, packageFile, pinFile;
  bool noPackage = false, clear = false, packageGiven = false, pinGiven = false, force = false;
  std::vector<std::pair<std::string, std::string>> assignments;
  std::vector<std::string> unsets;
  ProductRequest product;
  std::string usage;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Each of these takes one value: a second one is a mistake, not a correction.
    auto value = [&](std::string* into) {
      if (i + 1 >= args.size()) return false;
      if (!into->empty()) usage = a + " is given twice";
      *into = args[++i];
      return true;
    };
    if (a == "-o") {
      if (!value(&output)) return o.Usage("-o needs a file");
    } else if (a == "--unset") {
      std::string name, upper;
      if (!value(&name) || !PropertyName(name, &upper)) return o.Usage("--unset needs a property name");
      unsets.push_back(upper);
    } else if (a == "--package") {
      if (!value(&packageFile)) return o.Usage("--package needs a file");
      if (packageGiven) usage = "--package is given twice";
      packageGiven = true;
    } else if (a == "--pin") {
      if (!value(&pinFile)) return o.Usage("--pin needs a file");
      if (pinGiven) usage = "--pin is given twice";
      pinGiven = true;
    } else if (a == "--no-package") {
      noPackage = true;
    } else if (a == "--clear") {
      clear = true;
    } else if (a == "--force") {
      force = true;
    } else if (ProductOption(args, &i, &product, &usage)) {
    } else if (!a.empty() && a[0] == '-') {
      return o.Usage("unknown option " + a);
    } else if (a.find('=') != std::string::npos) {
      std::string upper;
      if (!PropertyName(a.substr(0, a.find('=')), &upper))
        return o.Usage("not a property name: " + a.substr(0, a.find('=')));
      assignments.emplace_back(upper, a.substr(a.find('=') + 1));
    } else if (input.empty()) {
      input = a;
    } else {
      return o.Usage("more than one setup given: " + a);
    }
    if (!usage.empty()) return o.Usage(usage);
  }
  if (input.empty() || output.empty()) return o.Usage("set needs a setup and -o OUT");
  for (const auto& assignment : assignments) {
    if (force || IsSetupProperty(assignment.first)) continue;
    std::string close = ClosestSetupProperty(assignment.first);
    return o.Usage(assignment.first + " is no property the setup reads" +
                   (close.empty() ? std::string() : " (did you mean " + close + "?)") +
                   ": `setupcfg properties` lists them; --force writes it all the same");
  }
  if (packageGiven && noPackage) return o.Usage("--package and --no-package exclude each other");
  if (packageGiven && pinGiven) return o.Usage("--package pins the package it embeds: no --pin with it");
  bool pinAssigned = std::count(unsets.begin(), unsets.end(), kPin) != 0;
  bool minimumAssigned = std::count(unsets.begin(), unsets.end(), "MINIMUM_MSI") != 0;
  std::string productName;  // a PRODUCTNAME given, which the version resource follows
  bool productNamed = false;
  for (const auto& a : assignments) {
    pinAssigned = pinAssigned || a.first == kPin;
    minimumAssigned = minimumAssigned || a.first == "MINIMUM_MSI";
    if (a.first == "PRODUCTNAME") {
      productName = a.second;
      productNamed = true;
    }
  }
  if ((packageGiven || pinGiven) && pinAssigned)
    return o.Usage(std::string(packageGiven ? "--package" : "--pin") + " writes " + kPin + ": do not set or unset it too");
  if (defaultCaption != nullptr && !product.strings.count(IDS_CAPTION))
    product.strings[IDS_CAPTION] = *defaultCaption;

  setupcfg::PeImage image;
  ResourceTree tree;
  std::string error;
  if (!LoadImage(input, &image, &tree, &error)) return o.Fail(error);
  if (!force && !IsSetup(tree)) return o.Fail(NotASetup(input));
  Bytes package;
  if (packageGiven && !ReadFile(packageFile, &package, &error)) return o.Fail(error);
  Bytes pinned;
  if (pinGiven && !ReadFile(pinFile, &pinned, &error)) return o.Fail(error);

  // The package embedded or pinned names the product (where this build can read it) and the
  // engine it needs. The notes are given only when the output is written.
  PackageInfo packageInfo;
  const PackageInfo* versionSource = nullptr;
  std::string notes;
  if (packageGiven || pinGiven) {
    packageInfo = Inspect(packageGiven ? package : pinned, &error);
    if (!error.empty()) return o.Fail(error);
    if (packageInfo.kind == PackageInfo::Database && PackageInspectionAvailable()) {
      versionSource = &packageInfo;
    } else if (packageInfo.kind == PackageInfo::Database) {
      notes += "setupcfg: note: package inspection is not part of this build: the version resource comes "
                "from the version options alone\n";
    } else if (packageInfo.kind == PackageInfo::Patch) {
      notes += "setupcfg: note: a patch names no product: the version resource is not written from it "
                "(the version options set it)\n";
    }
  }

  setupcfg::Names& props = tree[ResourceName::Id(setupcfg::kRtSetupProperty)];
  if (clear) props.clear();
  for (const std::string& name : unsets) props.erase(ResourceName::Text(name));
  // The pin of the package embedded or named, written like any other value.
  if (packageGiven || pinGiven) assignments.emplace_back(kPin, Sha256Of(packageGiven ? package : pinned));
  // A package that needs a newer engine than the setup would ask for raises MINIMUM_MSI to
  // its own minimum; one that needs no more leaves it alone (the default 200 stays unwritten),
  // and so does a MINIMUM_MSI the setup refuses, for check to report.
  uint32_t minimum;
  if ((packageGiven || pinGiven) && !minimumAssigned && SetupMinimum(Properties(tree), &minimum) &&
      packageInfo.minimumEngine > minimum) {
    assignments.emplace_back("MINIMUM_MSI", std::to_string(packageInfo.minimumEngine));
    notes += "setupcfg: note: MINIMUM_MSI=" + std::to_string(packageInfo.minimumEngine) +
             ", the oldest engine the package accepts\n";
  }
  for (const auto& a : assignments) {
    setupcfg::ResourceData data;
    if (!PropertyBytes(a.second, &data.bytes)) return o.Fail("the value of " + a.first + " is not UTF-8 text");
    setupcfg::Languages& languages = props[ResourceName::Text(a.first)];
    languages.clear();
    languages[0] = data;
  }
  // The embedded package's pin goes with it; a pin for a package beside the setup or from a URL
  // stays.
  if (noPackage && !pinAssigned && IsLocal(Properties(tree)) && props.erase(ResourceName::Text(kPin)) != 0)
    *o.err += std::string("setupcfg: note: ") + kPin + " was the embedded package's pin and is removed with it\n";
  if (props.empty()) tree.erase(ResourceName::Id(setupcfg::kRtSetupProperty));
  if (packageGiven || noPackage) {
    setupcfg::Names& rcdata = tree[ResourceName::Id(setupcfg::kRtRcData)];
    rcdata.erase(ResourceName::Text(kPackageName));
    if (packageGiven) rcdata[ResourceName::Text(kPackageName)][0].bytes.swap(package);
    if (rcdata.empty()) tree.erase(ResourceName::Id(setupcfg::kRtRcData));
  }

  if (!ApplyVersion(product, packageGiven || pinGiven, versionSource, productNamed ? &productName : nullptr,
                    output, &tree, &error) ||
      !ApplyIconAndStrings(product, &tree, &error))
    return o.Fail(error);

  Bytes result;
  if (!setupcfg::WriteImage(image, tree, &result, &error)) return o.Fail(input + ": " + error);
  if (!WriteWhole(output, result, &error)) return o.Fail(error);
  *o.err += notes;
  if (image.HasCertificate())
    *o.err += "setupcfg: note: " + input + " was signed; the signature does not survive the change: sign " + output + " again\n";
  return 0;
}

int Sign(const std::vector<std::string>& args, Output o) {
  std::string why;
  auto checkSetup = [](const std::string& path, std::string* out, std::string* err) {
    return setupcfg::CheckSetup(path, false, out, err);
  };
  int rc = setupcfg::Sign(args, checkSetup, o.out, o.err, &why);
  return rc == 2 ? o.Usage(why) : rc;
}

int Check(const std::vector<std::string>& args, Output o) {
  if (args.size() != 1) return o.Usage("check takes one setup");
  int rc = setupcfg::CheckSetup(args[0], true, o.out, o.err);
  if (rc == 0) *o.out += args[0] + ": no problems found: the setup runs as configured\n";
  return rc;
}

}  // namespace

int setupcfg::CheckSetup(const std::string& path, bool signature, std::string* out, std::string* err) {
  Output o{out, err};
  setupcfg::PeImage image;
  ResourceTree tree;
  std::string error;
  if (!LoadImage(path, &image, &tree, &error)) return o.Fail(error);
  if (!IsSetup(tree)) return o.Fail(NotASetup(path));
  CheckedPackage checked;
  const setupcfg::ResourceData* package = First(tree, setupcfg::kRtRcData, ResourceName::Text(kPackageName));
  if (package != nullptr) {
    checked.embedded = true;
    checked.sha256 = Sha256Of(package->bytes);
    checked.info = Inspect(package->bytes, &error);
    if (!error.empty()) return o.Fail(error);
  }
  std::vector<std::string> problems = CheckConfiguration(Properties(tree), checked);
  // The setup judges its signature before anything else: that line comes first.
  std::string algorithm;
  setupcfg::SignedDigest digest = setupcfg::JudgeSignedDigest(image.bytes, &algorithm);
  if (signature && digest != setupcfg::SignedDigest::kUnsigned && digest != setupcfg::SignedDigest::kMatches)
    problems.insert(problems.begin(), "the signature " + setupcfg::SignedDigestText(digest) +
                                          " (re-sign it): the setup shows \"Installation failed.  '<setup>' is not trusted.\" and ends with 4");
  for (const std::string& problem : problems) *o.out += path + ": " + problem + "\n";
  return problems.empty() ? 0 : 1;
}

namespace {

// The folder this program lies in, with its separator; empty when it cannot be told.
std::string OwnFolder() {
  std::string path;
#ifdef _WIN32
  char buffer[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
  if (n > 0 && n < MAX_PATH) path.assign(buffer, n);
#else
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer));
  if (n > 0 && static_cast<size_t>(n) < sizeof(buffer)) path.assign(buffer, static_cast<size_t>(n));
#endif
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The installed stub of an architecture: beside setupcfg (a release folder), or in
// ../share/corvane-setup (an installed tree). Empty when neither holds it.
std::string InstalledStub(const std::string& arch) {
  std::string folder = OwnFolder();
  if (folder.empty()) return "";
  std::string name = "setup-" + arch + ".exe";
  for (const std::string& candidate : {folder + name, folder + "../share/corvane-setup/" + name}) {
    FILE* f = std::fopen(candidate.c_str(), "rb");
    if (f != nullptr) {
      std::fclose(f);
      return candidate;
    }
  }
  return "";
}

// The file name of a path, either slash separating.
std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// `set` on an installed stub, with what every setup of one embedded package needs: BASEURL
// local, DATABASE (or PATCH for a patch) naming the package's file, PRODUCTNAME from the
// package, and the window's title "<ProductName> Setup"; any of them given on the command line
// wins.
int New(const std::vector<std::string>& args, Output o) {
  std::string arch, stub, package, output;
  std::vector<std::string> rest;
  std::set<std::string> assigned;
  std::string productName;
  bool captionGiven = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--arch" || a == "--stub") {
      if (i + 1 >= args.size()) return o.Usage(a + " needs a value");
      std::string& into = a == "--arch" ? arch : stub;
      if (!into.empty()) return o.Usage(a + " is given twice");
      into = args[++i];
      if (into.empty()) return o.Usage(a + " needs a value");
      continue;
    }
    if (a == "--package" && i + 1 < args.size()) {
      if (!package.empty()) return o.Usage("--package is given twice");
      package = args[i + 1];
    }
    uint16_t id;
    if (a == "--string" && i + 1 < args.size() &&
        setupcfg::ParseStringId(args[i + 1].substr(0, args[i + 1].find('=')), &id) && id == IDS_CAPTION)
      captionGiven = true;
    if (a == "-o" && i + 1 < args.size()) output = args[i + 1];
    std::string upper;
    if (!a.empty() && a[0] != '-' && a.find('=') != std::string::npos && PropertyName(a.substr(0, a.find('=')), &upper)) {
      assigned.insert(upper);
      if (upper == "PRODUCTNAME") productName = a.substr(a.find('=') + 1);
    }
    rest.push_back(a);
    // An option's value is no setup and no assignment.
    if (!a.empty() && a[0] == '-' && a != "--no-package" && a != "--clear" && i + 1 < args.size()) rest.push_back(args[++i]);
  }
  if (arch.empty()) arch = "i686";
  if (package.empty()) return o.Usage("new needs --package FILE");
  if (arch != "i686" && arch != "x86_64") return o.Usage("--arch is i686 or x86_64");
  if (stub.empty()) {
    stub = InstalledStub(arch);
    if (stub.empty())
      return o.Fail("no installed stub for " + arch + " (setup-" + arch + ".exe beside setupcfg or in ../share/corvane-setup): give --stub FILE");
  }
  PackageInfo info;
  if (!InspectPackage(package, &info)) return o.Fail(info.error);
  std::vector<std::string> setArgs = {stub};
  if (!assigned.count("BASEURL")) setArgs.push_back("BASEURL=local");
  if (!assigned.count("DATABASE") && !assigned.count("PATCH"))
    setArgs.push_back((info.kind == PackageInfo::Patch ? "PATCH=" : "DATABASE=") + BaseName(package));
  if (!assigned.count("PRODUCTNAME") && !info.productName.empty()) {
    setArgs.push_back("PRODUCTNAME=" + info.productName);
    productName = info.productName;
  }
  setArgs.insert(setArgs.end(), rest.begin(), rest.end());
  // The setup titles its window and every box it shows with IDS_CAPTION. The title is shown
  // as it is, but the English table's texts keep their format marks, so a name with a '%'
  // keeps the stub's title.
  std::u16string caption;
  bool titled = !captionGiven && !productName.empty() && productName.find('%') == std::string::npos &&
                setupcfg::Utf8ToUtf16(productName + " Setup", &caption);
  int rc = Set(setArgs, o, titled ? &caption : nullptr);
  if (rc == 0)
    *o.out += output + ": a setup of " + (info.productName.empty() ? BaseName(package) : "'" + info.productName + "'") +
              ", its package embedded and pinned, made from " + stub + "\n";
  return rc;
}

// `setupcfg properties`: every property the setup reads, as the README's reference lists them.
int ListProperties(const std::vector<std::string>& args, Output o) {
  if (!args.empty()) return o.Usage("properties takes no argument");
  for (const SetupPropertyInfo& p : kSetupProperties)
    *o.out += std::string(p.name) + "\n    " + p.meaning + "\n    values: " + p.values + "\n    absent: " + p.absent + "\n";
  return 0;
}

// The tool's version, and the stubs it would start from with theirs.
std::string VersionText() {
  std::string text = "setupcfg " SETUP_VERSION_TEXT "\n";
  for (const char* arch : {"i686", "x86_64"}) {
    std::string stub = InstalledStub(arch), version;
    setupcfg::PeImage image;
    ResourceTree tree;
    std::string error;
    setupcfg::VersionInfo info;
    const setupcfg::ResourceData* data = nullptr;
    if (!stub.empty() && LoadImage(stub, &image, &tree, &error))
      data = First(tree, setupcfg::kRtVersion, ResourceName::Id(1));
    if (data != nullptr && setupcfg::ReadVersionResource(data->bytes, &info, &error))
      version = " " + setupcfg::VersionNumberText(info.fileVersion);
    text += std::string("stub ") + arch + ":" + version + " " + (stub.empty() ? std::string("not installed") : stub) + "\n";
  }
  return text;
}

}  // namespace

int RunSetupcfg(const std::vector<std::string>& args, std::string* out, std::string* err) {
  Output o{out, err};
  if (args.empty()) return o.Usage("no command given");
  const std::string& command = args[0];
  if (command == "--help" || command == "-h" || (command == "help" && args.size() == 1)) {
    *out += HelpText(nullptr);
    return 0;
  }
  if (command == "help") {
    const CommandHelp* which = FindCommand(args[1]);
    if (which == nullptr || args.size() > 2) return o.Usage("help takes one command: " + args[1]);
    *out += HelpText(which);
    return 0;
  }
  if (command == "--version") {
    *out += VersionText();
    return 0;
  }
  const CommandHelp* known = FindCommand(command);
  if (known == nullptr) return o.Usage("unknown command " + command);
  std::vector<std::string> rest(args.begin() + 1, args.end());
  // A request for help wins over everything else the command line says: `show --help` is no
  // setup named --help (name such a file ./--help).
  for (const std::string& a : rest) {
    if (a == "--help" || a == "-h") {
      *out += HelpText(known);
      return 0;
    }
  }
  if (command == "show") return Show(rest, o);
  if (command == "set") return Set(rest, o);
  if (command == "new") return New(rest, o);
  if (command == "check") return Check(rest, o);
  if (command == "sign") return Sign(rest, o);
  return ListProperties(rest, o);
}
