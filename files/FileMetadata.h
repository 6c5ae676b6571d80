// What follows a file into its new version: owner, group, mode, ACLs and
// extended attributes.
#pragma once

#include <sys/stat.h>

#include <string>

// Gives the open file `to` the metadata of `from` (whose status is `status`).
// An owner or group the process may not give is left as it is, and the
// set-user-ID and set-group-ID bits are then dropped rather than kept for
// someone else; `note` then says so. False with a reason when an ACL or an
// extended attribute cannot be carried over.
bool keepMetadata(const std::string& from, const struct stat& status, int to, std::string& note,
                  std::string& error);
