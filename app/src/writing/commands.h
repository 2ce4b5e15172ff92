#pragma once
// The page's commands of writing help: on this device, in the cloud, the
// provider keys, and the two that end a pass.
#include "base/command.h"

namespace writing::commands {

command::Result provider_cancel(command::Call& call);
command::Result provider_release(command::Call& call);

command::Result local_repair_status(command::Call& call);
command::Result local_repair_warm(command::Call& call);
command::Result local_repair_benchmark(command::Call& call);
command::Result local_complete(command::Call& call);

command::Result list_providers(command::Call& call);
command::Result provider_complete(command::Call& call);

command::Result has_provider_key(command::Call& call);
command::Result set_provider_key(command::Call& call);
command::Result clear_provider_key(command::Call& call);
command::Result secret_backend(command::Call& call);

}  // namespace writing::commands
