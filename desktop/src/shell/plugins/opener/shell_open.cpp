/*
 * Hands a target to open_url under a fixed scope of mail, telephone and web link patterns, so only
 * targets matching those patterns go on.
 */
#include "shell/plugins/opener/shell_open.hpp"

#include "shell/plugins/common/url_scope.hpp"
#include "shell/plugins/opener/opener.hpp"

namespace velmora_studio_lib::shell::plugins::opener {

corvane::Result<void, std::string> shell_open(const std::string& target, common::RunningPrograms& programs,
                                              common::Asker asker) {
  // Static: built on the first call and shared by every later one.
  static const common::UrlScope links({"mailto:*", "tel:*", "http://*", "https://*"}, {});
  return open_url(target, links, programs, asker);
}

}  // namespace velmora_studio_lib::shell::plugins::opener
