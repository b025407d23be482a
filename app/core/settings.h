// SPDX-License-Identifier: Apache-2.0
// The build's settings (the profile's, or those given): fixed when the program is built, in
// a source file that CMake generates from app/settings.cpp.in. Only that file changes with
// them, and with the build folder that the sandbox profile's roots lie in.
#pragma once

namespace settings {
extern const char *const login_url;
extern const char *const tarvel_url;
extern const char *const node_list_url;
// PEM roots for the account service and the node directory; empty: the system's roots.
extern const char *const ca_file;
// The port named in node URLs. Text, not a number: it is joined into them unchanged.
extern const char *const ipfs_port;
} // namespace settings
