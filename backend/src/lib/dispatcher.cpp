/*
 * Turns a named call from the page into one engine, session or application command and sends its
 * outcome back through the call's own responder. A name is looked up in a table, then the command
 * runs either at once or as a spawned task that shares ownership of the call. Arguments are read
 * by key inside the command, and the first bad one ends it with an error text. Exceptions are
 * caught on the way and become failure codes, so a recognised call gets an answer attempt on each
 * path.
 */
#include "lib/dispatcher.h"

#include <array>
#include <expected>
#include <memory>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "installer/json_writer.h"
#include "lib/app_info.h"
#include "lib/installer_commands.h"
#include "lib/runtime.h"
#include "session/session_store.h"

namespace orvane::lib {

namespace {

enum class Command {
  app_info,
  session_load,
  session_save,
  session_clear,
  installer_list,
  installer_tasks,
  installer_start,
  installer_cancel,
  installer_remove_task,
  installer_uninstall,
  installer_open_folder,
};

// The names are string literals, so views of them stay valid for tasks that run after the call is
// gone. The array's size is written out and must grow with each new entry.
constexpr std::array<std::pair<std::string_view, Command>, 11> kCommands{{
    {"app_info", Command::app_info},
    {"session_load", Command::session_load},
    {"session_save", Command::session_save},
    {"session_clear", Command::session_clear},
    {"installer_list", Command::installer_list},
    {"installer_tasks", Command::installer_tasks},
    {"installer_start", Command::installer_start},
    {"installer_cancel", Command::installer_cancel},
    {"installer_remove_task", Command::installer_remove_task},
    {"installer_uninstall", Command::installer_uninstall},
    {"installer_open_folder", Command::installer_open_folder},
}};

// Byte-exact: no case folding, no trimming.
std::optional<Command> find_command(std::string_view name) {
  for (const auto& [text, command] : kCommands) {
    if (text == name) return command;
  }
  return std::nullopt;
}

// Decides which family of error codes an abnormal end uses; a new session command has to be added
// here too.
bool is_session_command(Command command) {
  return command == Command::session_load || command == Command::session_save || command == Command::session_clear;
}

Outcome success(std::string json) { return {true, std::move(json)}; }
Outcome failure(std::string_view text) { return {false, std::string(text)}; }

// Success without a value is sent as the JSON text null, so the page can parse it like other
// results.
Outcome from_status(const installer::Status& status) {
  return status ? success("null") : failure(status.error().text());
}

// Reads the page's arguments by key. The text is parsed once, on the first key asked for.
class Args {
 public:
  Args(const Call& call, std::string_view command) : call_(call), command_(command) {}

  // The member's text, or the argument-error text naming the key, the command and the reason.
  std::expected<std::string, std::string> text(std::string_view key) {
    // Raw bytes are refused when a key is asked for, so commands without arguments accept such a
    // call.
    if (call_.raw) return error(key, "found raw bytes, expected a JSON object of arguments");
    if (!parsed_) {
      // An empty text is the bridge's "no arguments".
      parsed_ = call_.args.empty() ? nlohmann::json::object()
                                   : nlohmann::json::parse(call_.args, nullptr, /*allow_exceptions=*/false);
    }
    // With exceptions off, malformed text parses to a discarded value, which is not an object and
    // ends here just as `[1]` does.
    if (!parsed_->is_object()) return error(key, "the arguments are not a JSON object");
    const auto member = parsed_->find(key);
    if (member == parsed_->end()) {
      return error(key, "command " + std::string(command_) + " missing required key " + std::string(key));
    }
    // A key that is present with null gets past the missing-key check and fails here:
    // {"taskId":null} gives "invalid type: null, expected a string".
    if (!member->is_string()) {
      return error(key, std::string("invalid type: ") + member->type_name() + ", expected a string");
    }
    return member->get<std::string>();
  }

 private:
  std::unexpected<std::string> error(std::string_view key, const std::string& reason) const {
    return std::unexpected("invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
                           "`: " + reason);
  }

  // Held by reference, as the command name is by view, so an Args must not outlive the call it
  // reads.
  const Call& call_;
  std::string_view command_;
  // Empty until the first key is read. A failed parse is kept as well, so later keys do not parse
  // the text again.
  std::optional<nlohmann::json> parsed_;
};

// Keeps "nothing stored" (null) apart from a stored empty text, which becomes a pair of quotes.
std::string json_text_or_null(const std::optional<std::string>& text) {
  if (!text) return "null";
  std::string out;
  installer::append_json_string(out, *text);
  return out;
}

// One command's body with its inputs read in table order (shell inputs, then page arguments).
Outcome run_command(Command command, std::string_view name, const installer::Engine& engine, const Call& call) {
  Args args(call, name);
  switch (command) {
    case Command::app_info: return success(app_info_body().to_json());
    case Command::session_load: {
      const auto loaded = session::load_session();
      // Two layers: the outer one tells whether loading worked, the inner one whether there was a
      // session. No session is a success answered with null.
      return loaded ? success(json_text_or_null(*loaded)) : failure(session::code_text(loaded.error()));
    }
    case Command::session_save: {
      const auto token = args.text("refreshToken");
      if (!token) return failure(token.error());
      const auto saved = session::save_session(*token);
      return saved ? success("null") : failure(session::code_text(saved.error()));
    }
    case Command::session_clear: {
      const auto cleared = session::clear_session();
      return cleared ? success("null") : failure(session::code_text(cleared.error()));
    }
    case Command::installer_list: {
      const auto list = installer_list_body();
      return list ? success(serialize_installed_list(*list)) : failure(list.error().text());
    }
    case Command::installer_tasks: return success(installer::serialize_tasks(engine.tasks()));
    case Command::installer_start: {
      installer::StartRequest request;
      // Keys are read in this order and the first failure is the one reported: with both
      // `productId` and `url` missing, the page hears about `productId`. The engine is not asked
      // to start until all five are read.
      for (auto [key, field] : {std::pair{"productId", &request.product_id},
                                {"productName", &request.product_name},
                                {"expectedVersion", &request.expected_version},
                                {"url", &request.url},
                                {"manifest", &request.manifest}}) {
        auto value = args.text(key);
        if (!value) return failure(value.error());
        *field = std::move(*value);
      }
      const auto task = installer_start_body(engine, request);
      return task ? success(task->serialize()) : failure(task.error().text());
    }
    case Command::installer_cancel: {
      const auto id = args.text("taskId");
      if (!id) return failure(id.error());
      return from_status(installer_cancel_body(engine, *id));
    }
    case Command::installer_remove_task: {
      const auto id = args.text("taskId");
      if (!id) return failure(id.error());
      return from_status(installer_remove_task_body(engine, *id));
    }
    case Command::installer_uninstall: {
      const auto id = args.text("productId");
      if (!id) return failure(id.error());
      return from_status(installer_uninstall_body(engine, *id));
    }
    case Command::installer_open_folder: {
      const auto id = args.text("productId");
      if (!id) return failure(id.error());
      return from_status(installer_open_folder_body(*id));
    }
  }
  // Each case above returns, so this is reached only by a value outside the enumeration.
  return failure(installer::InstallerError(installer::InstallerError::storage_error).text());
}

// What a command answers when its task ends abnormally (out of memory, a throwing hook): the
// failure code of its own family, so the page's call is never left waiting.
std::string_view abnormal_end_code(Command command) {
  return is_session_command(command) ? session::code_text(session::SecureStoreError::secure_storage_unavailable)
                                     : installer::InstallerError::code_text(installer::InstallerError::storage_error);
}

void answer(const Call& call, Outcome outcome) noexcept {
  try {
    // The responder may be empty, in which case the outcome is dropped.
    if (call.respond) call.respond(std::move(outcome));
  } catch (...) {
    // The page has gone or the bridge refused the answer; nobody is left to tell.
  }
}

Outcome run_guarded(Command command, std::string_view name, const installer::Engine& engine, const Call& call) noexcept {
  try {
    return run_command(command, name, engine, call);
  } catch (...) {
    try {
      // Building the failure text copies a string and can itself throw when memory is short, hence
      // the second guard. The default outcome is the last resort that keeps the noexcept promise;
      // an exception getting out would terminate the process.
      return failure(abnormal_end_code(command));
    } catch (...) {
      return {};
    }
  }
}

}  // namespace

bool invoke_handler(AppState& state, Call call) {
  const auto command = find_command(call.name);
  // False is returned only for an unknown name, and no answer has been sent then. Past this point
  // the result is true, even when the command fails.
  if (!command) return false;
  // The table's own spelling outlives the call.
  std::string_view name;
  for (const auto& [text, cmd] : kCommands) {
    if (cmd == *command) name = text;
  }

  // Answered on the calling thread before this function returns; the other commands answer from a
  // spawned task, possibly later.
  if (*command == Command::app_info) {
    answer(call, run_guarded(*command, name, state.engine, call));
    return true;
  }

  std::shared_ptr<Call> shared;
  try {
    shared = std::make_shared<Call>(std::move(call));
  } catch (...) {
    // make_shared allocates before it constructs, so when memory runs out `call` has not been
    // moved from and can still be answered.
    answer(call, failure(abnormal_end_code(*command)));
    return true;
  }
  // The task owns a copy of `engine` and a share of the call, so it holds no reference to `state`
  // or to this function's locals.
  const bool queued = spawn_task([command = *command, name, engine = state.engine, shared]() noexcept {
    answer(*shared, run_guarded(command, name, engine, *shared));
  });
  // The share kept here lets a call whose task was not queued still be answered.
  if (!queued) answer(*shared, failure(abnormal_end_code(*command)));
  return true;
}

}  // namespace orvane::lib
