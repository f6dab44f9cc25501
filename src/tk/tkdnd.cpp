#include "tk/tkdnd.h"

#include "utils/logger.h"

namespace quorvel::tk {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The data type of a drop whose paths are still percent-escaped URIs (X11);
// on macOS tkdnd hands plain paths.
bool is_uri_list(const std::string& type) { return type.rfind("text/uri-list", 0) == 0; }

}  // namespace

std::string urn_unquote(const std::string& uri) {
  std::string bytes;
  bytes.reserve(uri.size());
  for (size_t i = 0; i < uri.size(); ++i) {
    if (uri[i] == '%' && i + 2 < uri.size()) {
      const int high = hex_value(uri[i + 1]);
      const int low = hex_value(uri[i + 2]);
      if (high >= 0 && low >= 0 && high * 16 + low != 0) {
        bytes.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    bytes.push_back(uri[i]);
  }
  return bytes;
}

std::optional<Command> load_tkdnd(Interp& interp) {
  try {
    interp.call({"package", "require", "tkdnd"});
    // tkdnd decodes each %XX to the character of that number, which garbles
    // every non-ASCII name; and a name that is not UTF-8 cannot cross into
    // Tcl and back unchanged in any decoding. So the escapes stay as they
    // are (plain ASCII) until the drop reaches C++.
    return interp.create_named_command(
        "::tkdnd::urn_unquote", [](const Args& args) { return args.size() == 1 ? args[0] : std::string(); });
  } catch (const TclError& e) {
    logger.error(std::string("tkdnd could not be loaded, dropping files is off: ") + e.what());
    return std::nullopt;
  }
}

std::optional<Command> register_file_drop(Interp& interp, const std::string& path,
                                          std::function<void(const std::vector<std::string>&)> on_drop) {
  if (interp.call({"info", "commands", "::tkdnd::drop_target"}).empty()) return std::nullopt;
  interp.call({"::tkdnd::drop_target", "register", path, "DND_Files"});
  Command command = interp.create_command("drop", [&interp, on_drop = std::move(on_drop)](const Args& args) {
    // tkdnd hands the dropped paths as one Tcl list, and the data's type.
    std::vector<std::string> files =
        args.empty() ? std::vector<std::string>() : interp.call_list({"lrange", args[0], 0, "end"});
    if (args.size() > 1 && is_uri_list(args[1])) {
      for (std::string& file : files) file = urn_unquote(file);
    }
    on_drop(files);
    return std::string("copy");
  });
  // A fixed script: tkdnd puts the quoted list of paths in place of %D and
  // the braced type in place of %T.
  interp.call({"bind", path, "<<Drop>>", Obj::list({command.name(), "%D", "%T"})});
  return command;
}

}  // namespace quorvel::tk
