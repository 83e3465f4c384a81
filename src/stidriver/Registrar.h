// Runs a registry script of the COM registrar's form against the platform
// registry (root HKCR = RegRoot::ClassesRoot, HKLM = RegRoot::LocalMachine):
//
//   HKCR
//   {
//       Name = s 'default text'
//       {
//           Sub = s 'text'
//           val Value = s 'text'
//           val Number = d '30'
//       }
//       NoRemove Parent { ForceRemove 'Key' = s 'x' { ... } }
//   }
//
// Key and value names are words or quoted texts; in a quoted text '' stands
// for one apostrophe. Registration creates every key and sets its values
// (a ForceRemove key is removed first); unregistration removes every key
// not marked NoRemove, with its subkeys, and descends into NoRemove keys.
#pragma once

#include <string>

namespace scandev {

class Registrar {
public:
    // Both return false on a malformed script (nothing is changed then) or
    // when the registry cannot be written.
    static bool Register(const std::string& script);
    static bool Unregister(const std::string& script);
    // Text with every apostrophe doubled, for use inside a quoted text.
    static std::string Quote(const std::string& text);
};

} // namespace scandev
