#include <cstdlib>

// libstdc++'s default terminate handler prints the uncaught exception's
// demangled type name to standard error, which a program without a console
// does not have. Defining it here keeps that handler and the demangler it
// pulls in (about 60 KB) out of the programs; what is left is its last step.
namespace __gnu_cxx {

void __verbose_terminate_handler()
{
    std::abort();
}

}  // namespace __gnu_cxx
