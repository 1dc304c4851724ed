#pragma once

#include <string>
#include <string_view>

// Why an ssh child ended without answering, in one line for the user, told from its exit status and
// what it wrote to standard error.
namespace mirn::remote {

// - 127 (the remote shell found no such command): "remote: MIRNCTL not found (install mirn-tools on HOST)";
// - 255 (ssh itself failed): "ssh: " and ssh's last meaningful line, without the "user@host: " it puts
//   before some of them and without a final full stop ("ssh: Permission denied (publickey)");
// - anything else (the remote program failed): "remote: " and its last meaningful line.
// The quoted lines are made visible.
std::string describe_ssh_failure(int exit_status, std::string_view ssh_errors, std::string_view host,
                                 std::string_view remote_mirnctl);

// Starting the client failed with the error number: "ssh: not found: 'PROGRAM' (install openssh-client
// or set MIRN_SSH)" for ENOENT, "ssh: cannot start 'PROGRAM': REASON" otherwise.
std::string describe_spawn_failure(int error_number, std::string_view program);

}  // namespace mirn::remote
