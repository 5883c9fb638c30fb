#!/usr/bin/env python3
"""The locks scripts/check-locks.py finds in a source, the names it gives
them, and the planted trees it fails: a lock the order leaves out, and a
name in the order that no lock has any more."""
import sys
import unittest

from script_test_support import TreeCase, load_script

check = load_script('check-locks.py', 'check_locks')

# (what, path, source, the names found)
SOURCES = [
    ('members and statics of a class, with and without annotations', 'vpn/Api/Box.h',
     'class CBox {\n    CManualLock m_lock;\n    static CManualLock sm_instanceLock;\n'
     '    mutable CManualLock m_proxyLock;\n    int m_n GUARDED_BY(m_lock);\n};\n',
     ['CBox::m_lock', 'CBox::m_proxyLock', 'CBox::sm_instanceLock']),
    ('a static member defined in its source', 'vpn/Api/Box.cpp',
     'CManualLock CBox::sm_instanceLock;\nCManualLock& CBox::sm_recordLock = *new CManualLock();\n',
     ['CBox::sm_instanceLock', 'CBox::sm_recordLock']),
    ('the standard library\'s mutexes', 'vpn/Common/Box.h',
     'struct Box {\n    std::mutex a;\n    std::recursive_mutex b;\n    std::shared_mutex c;\n'
     '    std::timed_mutex d;\n    std::recursive_timed_mutex e;\n    std::shared_timed_mutex f;\n};\n',
     ['Box::a', 'Box::b', 'Box::c', 'Box::d', 'Box::e', 'Box::f']),
    ('nested classes', 'vpn/Api/Run.h',
     'class CRun {\n    struct TimerRecord {\n        CManualLock lock;  // held by the callback\n    };\n'
     '    class CThread : public ApiRunnable {\n        CManualLock m_lock;\n    };\n    CManualLock m_finishLock;\n};\n',
     ['CRun::CThread::m_lock', 'CRun::TimerRecord::lock', 'CRun::m_finishLock']),
    ('a lock held by a smart pointer', 'vpn/Api/Core.h',
     'class Core {\n    std::unique_ptr<CManualLock> m_pStatusLock;\n};\n', ['Core::m_pStatusLock']),
    ('at file scope, in a named and in an anonymous namespace', 'vpn/Platform/Keys.cpp',
     'CManualLock g_sourcesLock;\nnamespace keys {\nstd::mutex s_mapLock;\n}\nnamespace {\nCManualLock s_stateLock;\n}\n',
     ['Keys.cpp::g_sourcesLock', 'Keys.cpp::s_stateLock', 'keys::s_mapLock']),
    ('a function\'s static, made with new or not', 'vpn/Api/Map.cpp',
     'CManualLock& MapLock()\n{\n    static CManualLock* lock = new CManualLock();\n    return *lock;\n}\n'
     'std::shared_mutex& CLog::SinkGuard()\n{\n    static auto* guard = new std::shared_mutex;\n    return *guard;\n}\n'
     'void Once()\n{\n    static std::mutex once;\n}\n',
     ['CLog::SinkGuard()::guard', 'MapLock()::lock', 'Once()::once']),
    ('through a type alias (using, typedef, an alias of an alias), and each lock of one declaration',
     'vpn/Api/Pair.h',
     'class CPair {\n    using Lock = CManualLock;\n    typedef Lock Inner;\n    typedef std::recursive_mutex Mutex;\n'
     '    Lock m_a;\n    Inner m_b, *m_c;\n    Mutex m_d{};\n    CManualLock m_e, m_f ACQUIRED_AFTER(m_e), m_g;\n'
     '    Lock& Held();\n    void Take(Lock& a, Mutex* b, int c);\n    using Count = int;\n    Count m_n, m_m;\n};\n',
     ['CPair::m_a', 'CPair::m_b', 'CPair::m_c', 'CPair::m_d', 'CPair::m_e', 'CPair::m_f', 'CPair::m_g']),
    ('not locks of their own: references, parameters, guards, a function\'s automatic lock', 'vpn/Api/Use.cpp',
     'CManualLock& Lock();\nvoid Take(CManualLock& lock, CManualLock* other);\n'
     'void Run()\n{\n    CManualLockGuard guard(m_lock);\n    std::lock_guard<std::mutex> hold(m);\n'
     '    CManualLock local;\n    const CManualLock& held = Lock();\n}\n'
     '// CManualLock m_commented;\nconst char* kText = "CManualLock m_quoted;";\n', []),
]


class DeclaredLocks(unittest.TestCase):
    def test_sources(self):
        for what, path, text, expected in SOURCES:
            with self.subTest(what):
                self.assertEqual(expected, sorted(check.declared_locks(path, text)))

    def test_names_in_the_order(self):
        text = (' 1. The lock, EventMgr::m_mainLock, then\n    CHeadendSelection::TimerRecord::lock;\n'
                ' the static MapLock()::lock, and Keys.cpp::s_stateLock at file scope (File.cpp alone is no name).\n')
        self.assertEqual({'EventMgr::m_mainLock', 'CHeadendSelection::TimerRecord::lock', 'MapLock()::lock',
                          'Keys.cpp::s_stateLock'}, check.order_names(text))


class Tree(TreeCase):
    """check() over a small source tree of its own, with its own order."""

    ORDER = ('#pragma once\n// The mailbox.\n//\n// The order of the API library\'s locks, written down here once.\n'
             '//   1. The manager\'s lock, CBox::m_lock, then\n//   2. its leaf, CBox::sm_instanceLock.\n\n'
             'class EventMgr {};\n')

    def setUp(self):
        super().setUp()
        self.write(check.ORDER_FILE, self.ORDER)
        self.write('vpn/Api/Box.h', 'class CBox {\n    CManualLock m_lock;\n    static CManualLock sm_instanceLock;\n'
                   '    typedef std::mutex Mutex;\n};\n')

    def test_an_order_that_names_every_lock_passes(self):
        self.assertEqual([], check.check(self.root))

    def test_planted_rows(self):
        # (what, path, source, complaints): each planted in the tree alone.
        for what, path, text, expected in [
            ('a new lock left out of the order', 'vpn/Api/Road.h',
             'class CRoad {\n    int m_n;\n    CManualLock m_roadLock;\n};\n',
             ['vpn/Api/Road.h:3: the lock CRoad::m_roadLock is not in the order (vpn/Api/EventMgr.h)']),
            ('a new mutex at file scope left out', 'vpn/Common/Cache.cpp',
             'namespace {\nstd::mutex s_cacheLock;\n}\n',
             ['vpn/Common/Cache.cpp:2: the lock Cache.cpp::s_cacheLock is not in the order (vpn/Api/EventMgr.h)']),
            ('a lock declared through a using alias left out', 'vpn/Api/Road.h',
             'class CRoad {\n    using Lock = CManualLock;\n    Lock m_roadLock;\n};\n',
             ['vpn/Api/Road.h:3: the lock CRoad::m_roadLock is not in the order (vpn/Api/EventMgr.h)']),
            ('a lock declared through a typedef in another file left out', 'vpn/Api/Road.cpp',
             '#include "Api/Box.h"\nnamespace {\nCBox::Mutex s_roadLock;\n}\n',
             ['vpn/Api/Road.cpp:3: the lock Road.cpp::s_roadLock is not in the order (vpn/Api/EventMgr.h)']),
            ('the second lock of one declaration left out', 'vpn/Api/Box.h',
             'class CBox {\n    CManualLock m_lock, m_pairLock;\n    static CManualLock sm_instanceLock;\n};\n',
             ['vpn/Api/Box.h:2: the lock CBox::m_pairLock is not in the order (vpn/Api/EventMgr.h)']),
            ('a name in the order whose lock is gone', 'vpn/Api/Box.h',
             'class CBox {\n    CManualLock m_lock;\n};\n',
             ['vpn/Api/EventMgr.h: the order names CBox::sm_instanceLock, which is no lock declared under vpn/']),
            ('a lock renamed: the new name is left out and the old one names nothing', 'vpn/Api/Box.h',
             'class CBox {\n    CManualLock m_lock;\n    static CManualLock sm_boxLock;\n};\n',
             ['vpn/Api/Box.h:3: the lock CBox::sm_boxLock is not in the order (vpn/Api/EventMgr.h)',
              'vpn/Api/EventMgr.h: the order names CBox::sm_instanceLock, which is no lock declared under vpn/']),
        ]:
            with self.subTest(what):
                with self.planted(path, text):
                    complaints = check.check(self.root)
                self.assertEqual(expected, complaints)

    def test_a_tree_without_the_order_fails(self):
        self.write(check.ORDER_FILE, 'class EventMgr {};\n')
        self.assertEqual(1, len(check.check(self.root)))


if __name__ == '__main__':
    sys.exit(unittest.main())
