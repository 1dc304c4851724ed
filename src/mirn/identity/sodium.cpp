/*
 * Holds sodium_init's result in a function-local static; 1, meaning already initialised, passes
 * too.
 */
#include "mirn/identity/sodium.hpp"

#include <sodium.h>

#include "mirn/invariant.hpp"

namespace mirn::identity {

void ensure_sodium() {
  static const int status = sodium_init();
  if (status < 0) invariant_failure("libsodium could not be initialised");
}

}  // namespace mirn::identity
