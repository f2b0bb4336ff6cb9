// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

class QHostAddress;

// Which hosts are the user's own machine or network rather than the internet: what a site on
// the internet may not send the program to (see the network policy in internetsession.cpp).
namespace platform {

// True for an address of the user's own machine or network: loopback (127.0.0.0/8, ::1),
// "this host" (0.0.0.0/8 and ::, which a connection takes to the machine itself), link-local
// (169.254.0.0/16, fe80::/10), private (10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16, fc00::/7
// and the former site-local fec0::/10), the carriers' shared space (100.64.0.0/10) and the
// benchmarking one (198.18.0.0/15). An IPv4 address written as IPv6 (::ffff:a.b.c.d) is
// judged as the IPv4 address it is.
bool IsLocalNetworkAddress(const QHostAddress &address);

// True for a host name that means this machine whatever a lookup would say: "localhost" and
// every name under it ("a.localhost"), with or without the final dot, in any case.
bool IsLocalHostName(const QString &host);

} // namespace platform
