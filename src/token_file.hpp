#pragma once
// The token file: written for other software on the device, never read here.
//   write_token_file(path, token)  replaces the file's content with exactly the
//                                  token's bytes; a failure says which step failed.
//                                  A symbolic link in the file's place is not
//                                  followed: it fails the create step. Nothing
//                                  waits: a FIFO without a reader fails the
//                                  create step, one whose reader does not take
//                                  the bytes at once fails the write step.
// Writes from concurrent requests are serialised, so the file always holds one
// whole token.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

struct TokenFileError {
    enum class Step { create, write };
    Step step;
    std::string text;  // the system's description of the failure

    // The log record's text: "unable to create file for token: ..." or
    // "Error writing token: ...".
    std::string message() const;
};

std::expected<void, TokenFileError> write_token_file(const std::filesystem::path& path,
                                                     std::string_view token);
