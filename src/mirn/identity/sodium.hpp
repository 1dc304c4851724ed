#pragma once

namespace mirn::identity {

// Initialises libsodium once per process (thread-safe); every use of it in the library goes through
// here first. A failure ends the program: without it there is no random generator.
void ensure_sodium();

}  // namespace mirn::identity
