// SPDX-License-Identifier: GPL-3.0-or-later
// The start of TLS on Unix: OpenSSL needs nothing prepared ahead, the loaded libraries are
// the dynamic linker's list.
#include "platform/network/tlsstartup.h"
#include "platform/network/tlsstartup_system.h"

#include <cstdlib>

#include <link.h>

namespace platform {

void PrepareCertificateChecks()
{
}

void EndProcessNow(int exitCode)
{
    std::_Exit(exitCode);
}

bool TlsBackendLoaded()
{
    bool loaded = false;
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *found) {
            if (info->dlpi_name && IsTlsPlugin(QString::fromLocal8Bit(info->dlpi_name)))
                *static_cast<bool *>(found) = true;
            return 0;
        },
        &loaded);
    return loaded;
}

} // namespace platform
