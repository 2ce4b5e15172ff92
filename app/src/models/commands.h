#pragma once
// The page's model commands.
#include "base/command.h"

namespace models {

command::Result model_catalogue(command::Call& call);
command::Result model_download(command::Call& call);
command::Result model_cancel_download(command::Call& call);
command::Result model_delete(command::Call& call);

}  // namespace models
