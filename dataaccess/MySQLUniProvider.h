// TMySQLUniProvider: the MySQL provider of the universal components. It names
// itself "MySQL", creates TMySQLConnection objects, answers the MySQL option
// lists (connection, statement, dataset) and the SQL formatter with MySQL's
// function table and predefined macros.
//
// Registration: RegisterMySQLUniProvider() puts one provider object, owned by
// the registry, under "MySQL". The program entry calls it before the main
// window exists; creating a TMySQLUniProvider component (as the window does)
// calls it too, so a program that places the component needs nothing more.
// Registration is explicit rather than a static initialiser because the linker
// drops unreferenced objects of a static library.
#pragma once

#include <memory>
#include <string>

#include "dataaccess/UniProvider.h"

namespace dataaccess {

class TMySQLUniProvider : public TUniProvider {
 public:
  explicit TMySQLUniProvider(rtl::TComponent* owner = nullptr);

  std::string ProviderName() const override { return "MySQL"; }
  std::unique_ptr<TCRConnection> CreateConnection() const override;
  const TUniSqlFormatter& SqlFormatter() const override;
  bool IsDatabaseSupported() const override { return true; }
  bool IsPortSupported() const override { return true; }

  // Sets the result-column typing switch (1023) first, then the options.
  void ApplyConnectionOptions(TCRConnection& connection, const rtl::TStringList& lines) const override;

 protected:
  void CreateOptions(TOptionsKind kind, TOptionsList& list) const override;

 private:
  // The registry's own instance, made without registering again.
  struct TRegistryInstance {};
  explicit TMySQLUniProvider(TRegistryInstance) {}
  friend void RegisterMySQLUniProvider();
};

// Registers the MySQL provider under "MySQL" (once; later calls do nothing).
void RegisterMySQLUniProvider();

}  // namespace dataaccess
