#pragma once
// Stands in for the kernel's list of TCP sockets on macOS, read through
// sysctl (net.inet.tcp.pcblist_n), whose socket records carry the uid of
// the account that created each socket. Reads Linux's socket tables
// /proc/net/tcp and /proc/net/tcp6 instead.
//
// Provides: the owner's uid of the TCP socket with a given pair of ends, and
// the same search over the text of one table, for tests and fuzzing.
//
// Leaves out: every other field of the kernel's records (state beyond the
// TIME_WAIT test, queues, timers, inode), UDP and raw sockets, and sockets
// of other network namespaces than the caller's. Sockets in TIME_WAIT are
// never reported: the kernel lists them with uid 0 whoever owned them.

#include <sys/socket.h>
#include <sys/types.h>

#include <string>

namespace Platform {

// The uid of the account that made the TCP socket whose local end is
// socketLocal and whose remote end is socketRemote, both AF_INET or both
// AF_INET6. An IPv4 pair is also looked for among the IPv6 sockets as
// IPv4-mapped ends (a dual-stack socket). Returns 0, ESRCH when no socket
// has those ends (or the ends are of no or mixed families), or the errno of
// a table that cannot be read. owner is written only on success.
int FindTcpSocketOwner(const sockaddr_storage& socketLocal, const sockaddr_storage& socketRemote,
                       uid_t& owner);

// The search of FindTcpSocketOwner in the text of one table as the kernel
// prints it: a line of column titles, then one line per socket; ipv6 says
// which of the two layouts it is. IPv4 ends are matched in an IPv6 table as
// IPv4-mapped addresses. Any text is safe: lines that do not parse are
// skipped. True with owner set when a row matches.
bool FindTcpSocketOwnerInTable(const std::string& tableText, bool ipv6, const sockaddr_storage& socketLocal,
                               const sockaddr_storage& socketRemote, uid_t& owner);

}  // namespace Platform
