// What the declarations of `fn main` mean, as the parser hands over each
// piece it read: a device and its resources, an engine and the device it
// runs on, a stage, the one server with the names of its signature and its
// body. Each is refused here, at the token of the piece, or recorded.
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/format.h"
#include "frontend/checker/lookups.h"
#include "frontend/checker/model.h"
#include "frontend/lang/supplied.h"
#include "frontend/lang/words.h"

namespace checker {

namespace {

constexpr std::string_view kDeclaredTwice = "`{}` is declared twice";
constexpr std::string_view kAlreadyWordDefinitionName =
    "`{}` is already a word or a definition: name the resource otherwise";
constexpr std::string_view kResourceTwice = "`{}` is a resource of {} twice";
constexpr std::string_view kParameterTwice = "`{}` is a parameter twice";
constexpr std::string_view kEngineFamilyFamilyEngines =
    "engine family `{0}[{1}]`: a family of engines is a queue family, `queue {0}[{1}] : "
    "ROLE { device …; engine on DEVICE { … } … }`, whose entries the server calls as "
    "`{0}[j].VERB (…);` (#539)";
constexpr std::string_view kDeviceDeclareDeviceBefore = "no device `{}`: declare `device {0} { … }` before the engine";
// The plain fields take the arguments in order and `{1}` repeats the second: device `gpu`, count 4
// and engine `e` give a family of 4 and `queue e[4]`.
constexpr std::string_view kEngineOnePerDevice =
    "an engine is one per device, and `{}` is a family of {}: engines on a family of "
    "devices are a queue family, `queue {}[{1}] : ROLE { device …; engine on DEVICE { … } "
    "… }` (#539)";
constexpr std::string_view kDuplicateServer = "duplicate server";
constexpr std::string_view kDuplicateServerHelp =
    "\nhelp: a deployment has one `server`, where each request enters: write one `server { … }` with both "
    "bodies, or route each request to one in a gateway (`queue gw : gateway { route { … } }`, "
    "`gw.route();`)";
constexpr std::string_view kDuplicateParameter = "duplicate parameter `{}`";
constexpr std::string_view kNamedTwiceServerSignature = "`{}` is named twice in the server's signature";

}  // namespace

Parsed<void> Model::declare_device(std::size_t at, std::string_view name) {
  if (lang::is_reserved_word(name)) return err_at(at, lang::reserved_message(name));
  TRY(declare(Scope{}, at, std::string(name), DeclKind::Device));
  // `declare` lets two declarations of one kind in one scope pass, so a repeated device has to be
  // caught here. The earlier device is found only once `enter_device` has stored it, so that call
  // must come before the next device is declared.
  if (device_named(name)) return err_at(at, base::fmt(kDeclaredTwice, name));
  return {};
}

void Model::enter_device(device::DeviceDecl read) { devices.push_back(std::move(read)); }

// Resources are keyed by device and name together, so two devices may each have a resource of the
// same name.
Parsed<void> Model::device_resource(std::string_view device, std::size_t at, std::string_view name,
                                    device::Resource found) {
  if (lang::is_reserved(name) || def_named(name, source_at(at)))
    return err_at(at, base::fmt(kAlreadyWordDefinitionName, name));
  // On a repeat `try_emplace` leaves the first entry as it was, and the refusal rests on `added`.
  const auto [where, added] = resources.try_emplace(std::pair(std::string(device), std::string(name)), found);
  if (!added) return err_at(at, base::fmt(kResourceTwice, name, device::shown(device)));
  return {};
}

// Only checks: `params` holds the parameters accepted so far, and the caller has to add this one
// before asking about the next for repeats to be seen.
Parsed<void> Model::resource_param(std::size_t at, std::span<const std::string> params,
                                   std::string_view param) const {
  if (lang::is_reserved(param)) return err_at(at, lang::reserved_message(param));
  if (std::optional<std::string> supplied = lang::takes_supplied(param, "a parameter")) return err_at(at, *supplied);
  if (std::find(params.begin(), params.end(), param) != params.end())
    return err_at(at, base::fmt(kParameterTwice, param));
  return {};
}

Parsed<void> Model::declare_engine(std::size_t at, std::string_view name) {
  if (lang::is_reserved_word(name)) return err_at(at, lang::reserved_message(name));
  // Asked of the declarations, because `declare` does not refuse a second engine of the same name.
  // The search comes first, so a refused repeat leaves no second declaration behind.
  const bool twice = std::any_of(declarations.begin(), declarations.end(), [&](const Declaration& d) {
    return d.kind == DeclKind::Engine && d.name == name;
  });
  if (twice) return err_at(at, base::fmt(kDeclaredTwice, name));
  return declare(Scope{}, at, std::string(name), DeclKind::Engine);
}

// The presence of a count is what is refused, whatever its value: a family of 1 is refused as
// well.
Parsed<void> Model::one_engine(std::size_t at, std::string_view name, std::optional<std::size_t> count) const {
  if (count) return err_at(at, base::fmt(kEngineFamilyFamilyEngines, name, *count));
  return {};
}

Parsed<DeviceId> Model::engine_device(std::size_t at, std::string_view name, std::size_t device_at,
                                      std::string_view device) const {
  const std::optional<DeviceId> d = device_named(device);
  // An unknown device is reported at the device's own token, whereas a device family is reported
  // at `at`, since there the engine has to be written differently.
  if (!d) return err_at(device_at, base::fmt(kDeviceDeclareDeviceBefore, device));
  if (devices[*d].family) return err_at(at, base::fmt(kEngineOnePerDevice, device, devices[*d].count, name));
  return *d;
}

Parsed<void> Model::declare_stage(std::size_t at, std::string name) {
  // `name` is passed as a copy because it is still needed below; `TRY` returns on a clash, so
  // `stage_names` gets only names that were declared.
  TRY(declare(Scope{}, at, name, DeclKind::Stage));
  stage_names.push_back(std::move(name));
  return {};
}

Parsed<void> Model::open_server(std::size_t at) const {
  // A stored signature is the mark of an earlier server, so a second one is refused only once
  // `server_signature` has run for the first.
  if (signature)
    return err_at(at, diagnostic::Coded{diagnostic::Code::OneServer,
                                        std::string(kDuplicateServer) + std::string(kDuplicateServerHelp)});
  return {};
}

// `written` is the signature still being read, not the model's own, which stays unset until
// `server_signature` stores the finished one.
Parsed<void> Model::server_param(const Signature& written, std::size_t at, std::string_view name) const {
  if (holds(written.params, name)) return err_at(at, base::fmt(kDuplicateParameter, name));
  return {};
}

Parsed<void> Model::server_reply(const Signature& written, std::size_t at, std::string_view name) const {
  // A reply may repeat neither a parameter nor an earlier reply: with parameter `x` and reply `y`
  // already written, both names are refused and `z` passes.
  if (holds(written.params, name) || holds(written.replies, name))
    return err_at(at, base::fmt(kNamedTwiceServerSignature, name));
  return {};
}

// From here on `open_server` refuses another server.
void Model::server_signature(Signature written) { signature = std::move(written); }

void Model::close_server(std::size_t at, std::vector<ast::Stmt> body) { server_body = Block{at, std::move(body)}; }

}  // namespace checker
