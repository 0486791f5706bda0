/*
 * Turns a setup's properties and the facts about its embedded package into a list of problem
 * texts, one for each thing the setup would refuse or ignore at run time. CheckConfiguration does
 * the judging: it hands each value to the shared rule functions, passing SameWord and NextByte as
 * the ways to compare and step through text, and words the outcome with the exit code. The name
 * lookup, the typo search and the pin test stand apart because the command line uses them too.
 * Nothing is kept between calls.
 */
#include "check.h"

#include <algorithm>
#include <cctype>

#include "common/setup_properties.h"
#include "common/setup_rules.h"

namespace {

const char kPin[] = "PACKAGE_SHA256";

// The setup compares OPERATION and BASEURL with CompareStringA (English locale, case
// ignored); for the ASCII words it looks for, that is equality of ASCII letters in any case.
bool SameWord(const char* a, const char* b) { return EqualsIgnoringAsciiCase(a, b); }

// UTF-8 text steps by bytes: a slash or a colon is never part of a longer character there.
const char* NextByte(const char* p) { return p + 1; }


// A base URL the setup refuses before it downloads from it, with the code it ends with.
std::string BaseUrlProblem(const char* property, const std::string& url, uint32_t code) {
  // The sentence ends without a full stop because the INSTLOCATION caller appends when the refusal
  // happens.
  return std::string(property) + " '" + url + "' is no URL the setup can download from (it takes http, https with a host, no query or fragment): the setup shows \"The path '" + url + "' is invalid.\" and ends with " + std::to_string(code);
}

// The cast to unsigned char matters: std::tolower is undefined for negative values, which bytes of
// UTF-8 text can be where char is signed.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Levenshtein distance, one row at a time: both names are at most a few dozen characters.
size_t EditDistance(const std::string& a, const std::string& b) {
  // After round i, row[j] is the number of edits between the first i characters of a and the first
  // j of b. Before the first round that is j insertions.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // Keeps the previous row's value one column to the left, which the next assignment overwrites.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t above = row[j];
      // The cheapest of dropping a character of a, adding one of b, or replacing (free when
      // equal). For "AB" and "B" the last cell is min(1 + 1, 2 + 1, 1 + 0) = 1.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

// The comparison is exact, so the name must already be in upper case.
bool IsSetupProperty(const std::string& name) {
  for (const SetupPropertyInfo& p : kSetupProperties)
    if (name == p.name) return true;
  return false;
}

std::string ClosestSetupProperty(const std::string& name) {
  // Names are bounded by the caller's check (64 characters); anything longer is no typo.
  if (name.size() > 64) return "";
  std::string best;
  // One more than the largest distance accepted. The test below also wants fewer than half the
  // letters wrong: two edits need a name of at least five characters, one edit at least three. On
  // a tie the earlier table entry stays.
  size_t bestDistance = 3;
  for (const SetupPropertyInfo& p : kSetupProperties) {
    size_t distance = EditDistance(name, p.name);
    if (distance < bestDistance && distance * 2 < name.size()) {
      best = p.name;
      bestDistance = distance;
    }
  }
  return best;
}

bool IsPin(const std::string& text) {
  // Two digits make a byte. The parsed digest is dropped; only whether parsing succeeds counts.
  uint8_t digest[kPinDigits / 2];
  return ParsePinDigest(text.c_str(), digest);
}

// Checks run on after a problem is found, so one call reports as many as it can. Where one refusal
// makes a later check pointless, a condition skips the later one.
std::vector<std::string> CheckConfiguration(const std::map<std::string, std::string>& p,
                                            const CheckedPackage& package) {
  std::vector<std::string> problems;
  auto has = [&p](const char* name) { return p.count(name) != 0; };
  // at() throws for an absent property, so each use must be guarded by has().
  auto value = [&p](const char* name) { return p.at(name); };

  for (const auto& property : p) {
    if (IsSetupProperty(property.first)) continue;
    std::string close = ClosestSetupProperty(property.first);
    problems.push_back(property.first + " is no property the setup reads: it has no effect" +
                       (close.empty() ? std::string() : " (did you mean " + close + "?)"));
  }
  // DATABASE wins when both are set: patch is true for PATCH alone, and name follows the same
  // order.
  bool patch = !has("DATABASE") && has("PATCH");
  std::string name = has("DATABASE") ? value("DATABASE") : has("PATCH") ? value("PATCH") : "";
  if (!has("DATABASE") && !has("PATCH"))
    problems.push_back("neither DATABASE nor PATCH is set: the setup shows \"The required resource 'DATABASE' is missing.\" and ends with 1814");
  std::string operation = has("OPERATION") ? value("OPERATION") : "DEFAULT";
  if (!JudgeOperation(operation.c_str(), patch, SameWord).valid)
    problems.push_back("OPERATION: the setup shows \"The setup was authored with an incorrect operation resource '" + operation + "' and cannot continue.\" and ends with 87");
  // Starts as true so that an absent property counts as known; only a value that is present can
  // clear it.
  bool knownLevel = true;
  if (has("UI_LEVEL")) UiLevelOf(value("UI_LEVEL").c_str(), &knownLevel);
  if (!knownLevel)
    problems.push_back("UI_LEVEL '" + value("UI_LEVEL") + "' is none of Interactive, Passive and Silent: the setup runs at the full interface level");
  bool knownQuiet = true;
  if (has("QUIET_MESSAGES")) QuietMessagesOf(value("QUIET_MESSAGES").c_str(), &knownQuiet);
  if (!knownQuiet)
    problems.push_back("QUIET_MESSAGES '" + value("QUIET_MESSAGES") + "' is neither show nor log: a quiet run shows its messages as boxes");
  uint32_t minimum = 200;
  bool minimumRead = !has("MINIMUM_MSI") || ParseMinimumMsi(value("MINIMUM_MSI").c_str(), &minimum);
  if (!minimumRead) {
    problems.push_back("MINIMUM_MSI: the setup shows \"'" + value("MINIMUM_MSI") + "' is an invalid Msi version. Be sure that it is numeric and is at least '150'.\" and ends with 87");
    // Puts the default back whatever the failed parse left, so the engine upgrade check at the end
    // stays quiet about a value already reported.
    minimum = 200;
  }

  // An absent BASEURL goes in as a null pointer, which keeps it distinct from one that is present
  // but empty.
  PackageSourceRule source = PackageSourceOf(has("BASEURL") ? value("BASEURL").c_str() : nullptr, SameWord);
  bool local = source == PackageSourceRule::kSourceEmbedded;
  bool named = has("DATABASE") || has("PATCH");
  if (local && named) {
    const char* file = PackageFileNameOf(name.c_str(), NextByte);
    if (!IsPlainFileNameOf(file, NextByte))
      problems.push_back(std::string(patch ? "PATCH" : "DATABASE") + " '" + name + "' names no file inside the extraction folder: the setup shows \"Setup was unable to extract the msi package or patch to '<folder>\\" + file + "'.\" and ends with 82");
  }
  if (local && !package.embedded)
    problems.push_back("BASEURL is local but no package is embedded (MSI_RESOURCE): the setup shows \"Setup was unable to extract the msi package or patch to '<folder>\\" + std::string(PackageFileNameOf(name.c_str(), NextByte)) + "'.\" and ends with 1814");
  // Stays 0 unless the package is downloaded and its base URL is refused; otherwise it holds the
  // exit code.
  uint32_t badBase = source == PackageSourceRule::kSourceDownloaded
                         ? JudgeBaseUrlOf(value("BASEURL").c_str(), NextByte)
                         : 0;
  if (badBase != 0)
    problems.push_back(BaseUrlProblem("BASEURL", value("BASEURL"), badBase));
  // The file name is judged only once the base URL has passed, since a refused URL ends the setup
  // before the name matters.
  if (source == PackageSourceRule::kSourceDownloaded && badBase == 0 && named) {
    const char* file = PackageFileNameOf(name.c_str(), NextByte);
    if (!IsPlainFileNameOf(file, NextByte))
      problems.push_back(std::string(patch ? "PATCH" : "DATABASE") + " '" + name + "' names no file inside the download folder: the setup shows \"The path '<url>' is invalid.\" and ends with 123");
  }
  if (has("INSTLOCATION")) {
    // A nonzero result is the exit code, so the declaration doubles as the test. This runs
    // whatever the package source is.
    if (uint32_t badLocation = JudgeBaseUrlOf(value("INSTLOCATION").c_str(), NextByte))
      problems.push_back(BaseUrlProblem("INSTLOCATION", value("INSTLOCATION"), badLocation) + " when it downloads the engine upgrade");
  }
  std::string refused = "the setup shows \"Installation failed.  '<package>' is not trusted.\" and ends with 4";
  // A malformed pin is reported once and not compared as well. The comparison needs the embedded
  // bytes' digest, so a pin for a downloaded package or one beside the setup gets only the format
  // test. Only the pin is lowered: package.sha256 must come in lower case.
  if (has(kPin) && !IsPin(value(kPin)))
    problems.push_back(std::string(kPin) + " '" + value(kPin) + "' is not 64 hexadecimal digits: " + refused);
  else if (has(kPin) && local && package.embedded && package.sha256 != Lower(value(kPin)))
    problems.push_back(std::string(kPin) + " is not the SHA-256 of the embedded package (" + package.sha256 + "): " + refused);
  // At most one of these three is reported. A patch embedded with neither property set passes
  // here, as the missing name is already reported above.
  if (package.embedded && PackageInspectionAvailable()) {
    if (package.info.kind == PackageInfo::NotInstaller)
      problems.push_back("the embedded package (MSI_RESOURCE) is not a Windows Installer package or patch");
    else if (package.info.kind == PackageInfo::Patch && !patch && has("DATABASE"))
      problems.push_back("DATABASE names a patch: the embedded file is a Windows Installer patch; set PATCH instead");
    else if (package.info.kind == PackageInfo::Database && patch)
      problems.push_back("PATCH names a package: the embedded file is a Windows Installer package; set DATABASE instead");
  }
  // The setup lets an engine of its minimum through, and the engine then refuses a package
  // that asks for more.
  if (minimumRead && package.embedded && package.info.kind == PackageInfo::Database &&
      package.info.minimumEngine > minimum)
    problems.push_back("MINIMUM_MSI " + (has("MINIMUM_MSI") ? value("MINIMUM_MSI") : std::string("(not set: 200)")) +
                       " is below the embedded package's minimum engine " + std::to_string(package.info.minimumEngine) +
                       ": on a machine whose Windows Installer lies between the two the setup starts the package and "
                       "the engine refuses it; set MINIMUM_MSI=" + std::to_string(package.info.minimumEngine));
  // With MINIMUM_MSI at 300 and only INSTMSIA missing, the line names INSTMSIA; with both missing
  // it names INSTMSIW alone. At 200 or below nothing is said.
  if (has("MINIMUM_MSI") && minimum > 200 && (!has("INSTMSIW") || !has("INSTMSIA")))
    problems.push_back(std::string("MINIMUM_MSI ") + std::to_string(minimum) + " may call for an engine upgrade, but " +
                       (!has("INSTMSIW") ? "INSTMSIW" : "INSTMSIA") + " is not set: the setup would end with 1814 after the user agreed to it");
  // An empty list means no problem was found; CheckSetup puts its signature line in front and
  // turns a list with entries into exit status 1.
  return problems;
}
