/*
 * Turns a hosts text into options that make RunIsolated overlay its name files.
 */
#include "support/IsolatedHosts.h"

namespace testns {

Options IsolatedHosts(const char* hosts)
{
    Options options;
    options.hasHosts = true;
    options.hosts = hosts;
    return options;
}

}  // namespace testns
