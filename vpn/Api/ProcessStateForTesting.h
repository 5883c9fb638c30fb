#pragma once
// The one way tests put back the library's process-wide state: every value
// the library owns that a test can change for the whole process returns to
// the value the product starts with. Each owner resets its own; this calls
// them all. The test programs call it around every test; the product never
// does.
//
// Covered: the storage root; the stand-ins' test seams (keychain search
// lists, preference domain, callbacks and trust evaluator, the dynamic
// store's back-end, the OS version, the serial-number sources, the browser
// opener, the system-log writer); the forced FIPS mode, OpenSSL's FIPS
// property and strict trust; the expected agent account and the request-id
// counter; the SCEP time-out; the interface-kind switch; the side programs'
// and posture waits' limits; the headend selection's default settings (its
// time limits); the posture library, its entry points, the copy it was loaded
// from and its inflation cap; the message catalogue with the catalogue
// reader's bindings and the process's C locale; the
// aggregate-authentication device attributes; the preference sources; the
// shared certificate helper; the once-per-process notice and warnings; the
// signal handlers installed through install_sighdlr.
//
// Left out on purpose:
// - the acquisition-counted singletons and the logging facade's sink: a
//   test that leaves one held fails instead, since pulling it from under
//   its holder here would only hide the leak;
// - what is made once and then only read, whatever a test did: name
//   tables, OpenSSL's providers and ex-data indexes, SCEP's object ids,
//   interned texts, the password-database answer kept per user id;
// - what follows the current state by itself: the translated "not
//   available" text (taken again at every statistics object), the
//   collective store's per-context masks (cleared with the store);
// - counters that only name things: temporary file names, document
//   sequence numbers;
// - the used token codes, which fill only once a token library loads, and
//   no build here loads one.
//
// Only while no other thread uses the library and no API object lives.
void ResetProcessStateForTesting();
