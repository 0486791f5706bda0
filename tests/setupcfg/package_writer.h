// Windows Installer databases and patches written through libmsi itself, as the tools that make
// real ones do, for the tests that need a package other than the sample.
#pragma once

#include <libmsi.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace package_writer {

// The product a written patch names as the one it applies to: the sample's.
const char kPatchTarget[] = "{85F093CF-3563-447C-8AFB-7697E82565C8}";

inline bool Sql(LibmsiDatabase* database, const std::string& statement) {
  GError* error = nullptr;
  LibmsiQuery* query = libmsi_query_new(database, statement.c_str(), &error);
  bool done = query != nullptr && libmsi_query_execute(query, nullptr, &error);
  if (query != nullptr) g_object_unref(query);
  if (error != nullptr) {
    fprintf(stderr, "%s: %s\n", statement.c_str(), error->message);
    g_error_free(error);
  }
  return done;
}

struct Property {
  std::string name, value;
};

// Writes a database (or, with `patch`, a patch) through libmsi itself, as the tools that
// make real ones do: the root storage's class, the summary information and the tables.
// `pageCount`: the summary's PID_PAGECOUNT, the engine a database asks for (x 100); negative
// for the writer's usual 200 (22 for a patch).
inline bool WritePackageHere(const std::string& path, bool patch, bool withPropertyTable,
                  const std::vector<Property>& properties, int pageCount = -1) {
  GError* error = nullptr;
  guint flags = LIBMSI_DB_FLAGS_CREATE | (patch ? LIBMSI_DB_FLAGS_PATCH : 0);
  LibmsiDatabase* database = libmsi_database_new(path.c_str(), flags, path.c_str(), &error);
  if (database == nullptr) {
    fprintf(stderr, "%s: %s\n", path.c_str(), error != nullptr ? error->message : "?");
    g_clear_error(&error);
    return false;
  }
  bool ok = true;
  LibmsiSummaryInfo* summary = libmsi_summary_info_new(database, 10, &error);
  if (summary != nullptr) {
    // A patch names the products it applies to and its own code; a database its platform.
    ok = libmsi_summary_info_set_string(summary, LIBMSI_PROPERTY_TEMPLATE,
                                        patch ? kPatchTarget : "Intel;1033", &error) &&
         libmsi_summary_info_set_string(summary, LIBMSI_PROPERTY_UUID,
                                        "{3C7E2D41-0A55-4B8E-9E1F-6D2B8C4A7F10}", &error) &&
         libmsi_summary_info_set_int(summary, LIBMSI_PROPERTY_VERSION,
                                     pageCount >= 0 ? pageCount : patch ? 22 : 200, &error) &&
         libmsi_summary_info_persist(summary, &error);
    g_object_unref(summary);
  } else {
    ok = false;
  }
  if (ok && patch) {
    ok = Sql(database, "CREATE TABLE `MsiPatchMetadata` (`Company` CHAR(72), `Property` CHAR(72) NOT NULL, "
                       "`Value` LONGCHAR PRIMARY KEY `Company`, `Property`)");
  }
  if (ok && withPropertyTable) {
    ok = Sql(database, "CREATE TABLE `Property` (`Property` CHAR(72) NOT NULL, "
                       "`Value` LONGCHAR NOT NULL LOCALIZABLE PRIMARY KEY `Property`)");
    for (const Property& property : properties) {
      ok = ok && Sql(database, "INSERT INTO `Property` (`Property`, `Value`) VALUES ('" + property.name +
                                   "', '" + property.value + "')");
    }
  }
  ok = ok && libmsi_database_commit(database, &error);
  if (error != nullptr) {
    fprintf(stderr, "%s: %s\n", path.c_str(), error->message);
    g_clear_error(&error);
  }
  g_object_unref(database);
  return ok;
}

// libmsi leaks a little in CREATE TABLE and INSERT, which the leak checker would blame on this
// test: the writing happens in a child that ends without the check.
inline bool WritePackage(const std::string& path, bool patch, bool withPropertyTable,
                  const std::vector<Property>& properties, int pageCount = -1) {
  fflush(nullptr);
  pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) _exit(WritePackageHere(path, patch, withPropertyTable, properties, pageCount) ? 0 : 1);
  int status = 0;
  if (waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace package_writer
