// SPDX-License-Identifier: GPL-3.0-or-later
// The single-copy guard, with real processes: copies of this test program started with
// "--guard-child" take the guard as the program does and say what they found.
#include "platform/system/instanceguard.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <memory>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace {

const char kChildFlag[] = "--guard-child";
const char kPrintFlag[] = "--print-lock-path";
const char kDefault[] = "-"; // the child uses the program's own lock

// The child: takes the guard at argv[2] (or the default) and prints "held <pid>" or
// "refused". A holder keeps the lock until its standard input closes or it is killed.
int GuardChild(const char *path)
{
    platform::InstanceGuard guard(qstrcmp(path, kDefault) == 0 ? QString()
                                                               : QString::fromLocal8Bit(path));
    if (guard.AnotherCopyRunning()) {
        std::printf("refused\n");
        std::fflush(stdout);
        return 0;
    }
    std::printf("held %lld\n", QCoreApplication::applicationPid());
    std::fflush(stdout);
    char line[64];
    while (std::fgets(line, sizeof line, stdin)) { }
    return 0;
}

QProcessEnvironment ChildEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
    return env;
}

} // namespace

class TestInstanceGuard : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void whateverIsLeftAtTheLockTheStartGoesOn_data();
    void whateverIsLeftAtTheLockTheStartGoesOn();
    void aLiveCopyRefusesWhateverTheEnvironment_data();
    void aLiveCopyRefusesWhateverTheEnvironment();
    void aGuardInThisProcessRefusesAndReleases();
#ifdef Q_OS_WIN
    void theMutexIsTheSessionsAndTheUsers();
#endif
#ifdef Q_OS_UNIX
    void aFolderOthersMayEnterHoldsNoLock_data();
    void aFolderOthersMayEnterHoldsNoLock();
    void anErrorOfTheSystemIsSaidAndTriedAgain();
    void theLockLivesInAPrivateFolderOfOurs_data();
    void theLockLivesInAPrivateFolderOfOurs();
    void theFolderUnderTmpIsUsedOnlyWhenOursAlone_data();
    void theFolderUnderTmpIsUsedOnlyWhenOursAlone();
    void aLockMadeUnderAnyUmaskOpensForTheNextCopy_data();
    void aLockMadeUnderAnyUmaskOpensForTheNextCopy();
#endif

private:
    std::unique_ptr<QProcess> StartCopy(const QString &path,
                                        const QProcessEnvironment &env = ChildEnvironment(),
                                        const QString &workingFolder = QString());
    // The copy's first line: "held <pid>" or "refused"; empty when none came.
    static QString Answer(QProcess &copy);
    static void EndCopy(QProcess &copy);
    QString Path(const QString &name) const
    {
        return m_dir.filePath(name);
    }

    QTemporaryDir m_dir; // the explicit locks' folder (mode 0700, as QTemporaryDir makes it)
    QTemporaryDir m_runtime; // this run's XDG_RUNTIME_DIR, so the default lock is ours alone
};

void TestInstanceGuard::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(m_runtime.isValid());
    // The program's own lock, in a runtime folder of this run: other runs on the machine
    // and a copy of the program the user runs are left alone.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
}

std::unique_ptr<QProcess> TestInstanceGuard::StartCopy(const QString &path,
                                                       const QProcessEnvironment &env,
                                                       const QString &workingFolder)
{
    auto copy = std::make_unique<QProcess>();
    copy->setProcessEnvironment(env);
    copy->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (!workingFolder.isEmpty())
        copy->setWorkingDirectory(workingFolder);
    copy->start(QCoreApplication::applicationFilePath(),
                { QString::fromLatin1(kChildFlag),
                  path.isEmpty() ? QString::fromLatin1(kDefault) : path });
    return copy;
}

QString TestInstanceGuard::Answer(QProcess &copy)
{
    if (!copy.waitForStarted(30000))
        return QString();
    while (!copy.canReadLine()) {
        if (!copy.waitForReadyRead(30000))
            break;
    }
    return QString::fromLatin1(copy.readLine()).trimmed();
}

void TestInstanceGuard::EndCopy(QProcess &copy)
{
    copy.closeWriteChannel();
    if (!copy.waitForFinished(30000))
        copy.kill();
    copy.waitForFinished(30000);
}

// What a crash, a full disk, a killed copy or the user left where the lock goes never
// keeps the program from starting; and the copy that started does block the next one.
void TestInstanceGuard::whateverIsLeftAtTheLockTheStartGoesOn_data()
{
    QTest::addColumn<QString>("left");
    QTest::newRow("nothing there") << "nothing";
    QTest::newRow("the lock of a killed copy") << "killed";
#ifdef Q_OS_UNIX
    QTest::newRow("an empty file") << "empty";
    QTest::newRow("garbage") << "garbage";
    QTest::newRow("another host's lock") << "otherhost";
    QTest::newRow("a lock naming this very process") << "ownpid";
    QTest::newRow("a directory") << "directory";
    QTest::newRow("a directory with files in it") << "fulldirectory";
    QTest::newRow("a symlink to nowhere") << "danglinglink";
    QTest::newRow("a symlink to a file of ours") << "filelink";
    QTest::newRow("a symlink to a directory") << "dirlink";
    QTest::newRow("a FIFO") << "fifo";
    QTest::newRow("a file with no permissions") << "noaccess";
    QTest::newRow("another user's file") << "otheruser";
    QTest::newRow("the first two names taken by directories") << "twodirectories";
#endif
}

void TestInstanceGuard::whateverIsLeftAtTheLockTheStartGoesOn()
{
    QFETCH(QString, left);
    const QString path = Path(
        QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')));
    const QString target = path + QStringLiteral(".target");
    QByteArray content;

    auto write = [&](const QString &file, const QByteArray &bytes) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(bytes), qint64(bytes.size()));
        content = bytes;
    };
    if (left == QLatin1String("killed")) {
        auto killed = StartCopy(path);
        QVERIFY(Answer(*killed).startsWith(QLatin1String("held ")));
        killed->kill();
        QVERIFY(killed->waitForFinished(30000));
        QCOMPARE(killed->exitStatus(), QProcess::CrashExit);
    } else if (left == QLatin1String("empty")) {
        write(path, QByteArray());
    } else if (left == QLatin1String("garbage")) {
        write(path, QByteArray("\xff\x00\x7fgarbage\n\n-1\x01", 14));
    } else if (left == QLatin1String("otherhost")) {
        // As QLockFile writes it: process id, program name, host name.
        write(path, "4242\nkestrane-retriever\nother-host.example\n");
    } else if (left == QLatin1String("ownpid")) {
        write(path,
              QByteArray::number(QCoreApplication::applicationPid()) + "\nkestrane-retriever\n"
                  + QSysInfo::machineHostName().toLatin1() + '\n');
    } else if (left == QLatin1String("directory")) {
        QVERIFY(QDir().mkdir(path));
    } else if (left == QLatin1String("fulldirectory")) {
        QVERIFY(QDir().mkdir(path));
        write(path + QStringLiteral("/inside"), "x");
    } else if (left == QLatin1String("danglinglink")) {
        QVERIFY(QFile::link(target, path));
    } else if (left == QLatin1String("filelink")) {
        write(target, "not a lock");
        QVERIFY(QFile::link(target, path));
    } else if (left == QLatin1String("dirlink")) {
        QVERIFY(QDir().mkdir(target));
        QVERIFY(QFile::link(target, path));
    } else if (left == QLatin1String("twodirectories")) {
        QVERIFY(QDir().mkdir(path));
        QVERIFY(QDir().mkdir(path + QStringLiteral(".1")));
    }
#ifdef Q_OS_UNIX
    if (left == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    if (left == QLatin1String("noaccess")) {
        write(path, "old");
        QVERIFY(QFile::setPermissions(path, {}));
    }
    if (left == QLatin1String("otheruser")) {
        // Only root can give a file away; in a folder of ours nobody else could put one.
        if (::geteuid() != 0)
            QSKIP("needs root to make a file of another user");
        write(path, "theirs");
        QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    }
#endif
    if (QTest::currentTestFailed())
        return;

    {
        platform::InstanceGuard guard(path);
        QVERIFY2(!guard.AnotherCopyRunning(), "what was left blocked the start");

        // The lock this copy took is the one the next copy meets.
        auto next = StartCopy(path);
        QCOMPARE(Answer(*next), QStringLiteral("refused"));
        EndCopy(*next);
        QCOMPARE(next->exitStatus(), QProcess::NormalExit);
    }

    // Nothing that was there is changed: a link is not followed, a file is not rewritten.
    const QFileInfo at(path);
    if (left.endsWith(QLatin1String("link"))) {
        QVERIFY(at.isSymLink());
        QCOMPARE(at.symLinkTarget(), target);
        QCOMPARE(QFileInfo::exists(target), left != QLatin1String("danglinglink"));
    }
    if (left.endsWith(QLatin1String("directory")) || left == QLatin1String("twodirectories"))
        QVERIFY(at.isDir());
    if (left == QLatin1String("noaccess"))
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
    if (left == QLatin1String("otheruser"))
        QCOMPARE(QFileInfo(path).ownerId(), uint(65534));
    if (!content.isNull() && left != QLatin1String("fulldirectory")) {
        QFile f(left == QLatin1String("filelink") ? target : path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), content);
    }

    // With every copy gone, the next start goes on.
    auto last = StartCopy(path);
    QVERIFY(Answer(*last).startsWith(QLatin1String("held ")));
    EndCopy(*last);
}

// A running copy of the same user refuses a second one, whatever the second one's
// temporary folder, user name variable or working folder; once it ends, a start goes on.
void TestInstanceGuard::aLiveCopyRefusesWhateverTheEnvironment_data()
{
    QTest::addColumn<QStringList>("unset");
    QTest::addColumn<QStringList>("set");
    QTest::addColumn<bool>("otherWorkingFolder");

    QTest::newRow("the same environment") << QStringList() << QStringList() << false;
#ifdef Q_OS_WIN
    QTest::newRow("another TMP and TEMP")
        << QStringList() << QStringList { "TMP", "TEMP" } << false;
    QTest::newRow("USERNAME unset") << QStringList { "USERNAME" } << QStringList() << false;
    QTest::newRow("another USERNAME") << QStringList() << QStringList { "USERNAME" } << false;
#else
    QTest::newRow("another TMPDIR") << QStringList() << QStringList { "TMPDIR" } << false;
    QTest::newRow("USER unset") << QStringList { "USER", "LOGNAME" } << QStringList() << false;
    QTest::newRow("another USER and HOME")
        << QStringList() << QStringList { "USER", "HOME" } << false;
#endif
    QTest::newRow("another working folder") << QStringList() << QStringList() << true;
}

void TestInstanceGuard::aLiveCopyRefusesWhateverTheEnvironment()
{
    QFETCH(QStringList, unset);
    QFETCH(QStringList, set);
    QFETCH(bool, otherWorkingFolder);

    // On Unix the program's own lock (in this run's runtime folder); on Windows the
    // program's mutex name would be shared with any copy the user runs, so a test name,
    // which is still the user's own.
#ifdef Q_OS_WIN
    const QString path = Path(QStringLiteral("live"));
#else
    const QString path;
#endif
    QTemporaryDir other;
    QVERIFY(other.isValid());
    QProcessEnvironment env = ChildEnvironment();
    for (const QString &name : unset)
        env.remove(name);
    for (const QString &name : set)
        env.insert(name,
                   name == QLatin1String("USER") || name == QLatin1String("USERNAME")
                       ? QStringLiteral("someone-else")
                       : QDir::toNativeSeparators(other.path()));

    auto first = StartCopy(path);
    QVERIFY(Answer(*first).startsWith(QLatin1String("held ")));

    auto second = StartCopy(path, env, otherWorkingFolder ? other.path() : QString());
    QCOMPARE(Answer(*second), QStringLiteral("refused"));
    EndCopy(*second);

    EndCopy(*first);
    auto third = StartCopy(path, env, otherWorkingFolder ? other.path() : QString());
    QVERIFY(Answer(*third).startsWith(QLatin1String("held ")));
    EndCopy(*third);
}

// Within one process too (the window's tests start several windows): a guard that holds
// refuses every other one, keeps holding when asked again, and frees the lock when it goes.
void TestInstanceGuard::aGuardInThisProcessRefusesAndReleases()
{
    const QString path = Path(QStringLiteral("in-process"));
    auto first = std::make_unique<platform::InstanceGuard>(path);
    QVERIFY(!first->AnotherCopyRunning());
    QVERIFY(!first->AnotherCopyRunning());
    platform::InstanceGuard second(path);
    QVERIFY(second.AnotherCopyRunning());
    platform::InstanceGuard elsewhere(Path(QStringLiteral("another-lock")));
    QVERIFY(!elsewhere.AnotherCopyRunning());
    first.reset();
    platform::InstanceGuard third(path);
    QVERIFY(!third.AnotherCopyRunning());
}

#ifdef Q_OS_UNIX
void TestInstanceGuard::aLockMadeUnderAnyUmaskOpensForTheNextCopy_data()
{
    QTest::addColumn<int>("mask");
    QTest::newRow("umask 0022") << 0022;
    QTest::newRow("umask 0277: no write bit for the owner") << 0277;
    QTest::newRow("umask 0477: no read bit for the owner") << 0477;
}

// The next copy opens the lock file for reading and writing. A file made with the owner's
// read or write bit masked away would send that copy, unless it runs as root, to the next
// lock name, and it would run beside this one: the file is made 0600 whatever the umask.
void TestInstanceGuard::aLockMadeUnderAnyUmaskOpensForTheNextCopy()
{
    QFETCH(int, mask);
    const QString path = Path(QStringLiteral("umask-%1").arg(mask, 0, 8));
    const mode_t saved = ::umask(mode_t(mask));
    platform::InstanceGuard first(path);
    const bool firstRefused = first.AnotherCopyRunning();
    ::umask(saved);
    QVERIFY(!firstRefused);
    struct stat st = {};
    QVERIFY2(::stat(QFile::encodeName(path).constData(), &st) == 0, "no lock file was made");
    QVERIFY2((st.st_mode & 0777) == 0600,
             qPrintable(
                 QStringLiteral("the lock file is %1, expected 600").arg(st.st_mode & 0777, 0, 8)));
    platform::InstanceGuard second(path);
    QVERIFY(second.AnotherCopyRunning());
}
#endif

#ifdef Q_OS_WIN
// The mutex lives in the session's namespace and is named after the user's SID, which the
// process token gives: the user name and temporary folder variables play no part.
void TestInstanceGuard::theMutexIsTheSessionsAndTheUsers()
{
    const QString name = platform::InstanceGuard::DefaultLockPath();
    QVERIFY2(QRegularExpression(QStringLiteral("^Local\\\\kestrane-retriever-S-1-[0-9-]+$"))
                 .match(name)
                 .hasMatch(),
             qPrintable(name));
    QProcessEnvironment env = ChildEnvironment();
    env.insert(QStringLiteral("USERNAME"), QStringLiteral("someone-else"));
    env.insert(QStringLiteral("TMP"), QDir::toNativeSeparators(m_dir.path()));
    env.insert(QStringLiteral("TEMP"), QDir::toNativeSeparators(m_dir.path()));
    QProcess copy;
    copy.setProcessEnvironment(env);
    copy.start(QCoreApplication::applicationFilePath(), { QString::fromLatin1(kPrintFlag) });
    QVERIFY(copy.waitForFinished(30000));
    QCOMPARE(QString::fromLocal8Bit(copy.readAllStandardOutput()).trimmed(), name);
}
#endif

#ifdef Q_OS_UNIX
// A lock file in a folder that others may write to, or in another user's folder, could be
// theirs, so none is made or trusted there: the start goes on (and says so), whatever is
// there. The tests run as root, who may write anywhere: only the folder's owner tells.
void TestInstanceGuard::aFolderOthersMayEnterHoldsNoLock_data()
{
    QTest::addColumn<bool>("otherUsers"); // another user's folder, else one open to others
    QTest::newRow("open to the group and others") << false;
    QTest::newRow("another user's, closed to everyone else") << true;
}

void TestInstanceGuard::aFolderOthersMayEnterHoldsNoLock()
{
    QFETCH(bool, otherUsers);
    QTemporaryDir open;
    QVERIFY(open.isValid());
    if (otherUsers) {
        if (::geteuid() != 0)
            QSKIP("needs root to hand a folder to another user");
        QCOMPARE(::chown(QFile::encodeName(open.path()).constData(), 65534, 65534), 0);
    } else {
        QVERIFY(QFile::setPermissions(open.path(),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                          | QFile::WriteGroup | QFile::ExeGroup | QFile::WriteOther
                                          | QFile::ExeOther));
    }
    const QString path = open.filePath(QStringLiteral("lock"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("no private folder")));
    platform::InstanceGuard first(path);
    QVERIFY(!first.AnotherCopyRunning());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("no private folder")));
    platform::InstanceGuard second(path);
    QVERIFY2(!second.AnotherCopyRunning(), "a lock was taken in a folder that is not ours alone");
    QVERIFY2(!QFileInfo::exists(path), "a lock file was made in a folder that is not ours alone");
}

// An error of the system's that is not another copy's hold (here: no descriptor left for
// the lock file) is said, and does not send the guard on to another lock name; the start
// goes on, and the guard takes the lock when asked again, once it can.
void TestInstanceGuard::anErrorOfTheSystemIsSaidAndTriedAgain()
{
    const QString path = Path(QStringLiteral("no-descriptors"));
    platform::InstanceGuard guard(path);
    {
        struct Descriptors
        {
            rlimit saved = {};
            bool lowered = false;
            ~Descriptors()
            {
                if (lowered)
                    ::setrlimit(RLIMIT_NOFILE, &saved);
            }
        } d;
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &d.saved), 0);
        // One descriptor free, the lowest: the folder takes it, the lock file finds none.
        const int lowestFree = ::dup(0);
        QVERIFY(lowestFree >= 0);
        ::close(lowestFree);
        rlimit low = d.saved;
        low.rlim_cur = rlim_t(lowestFree) + 1;
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &low), 0);
        d.lowered = true;
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QRegularExpression::escape(
                                 QString::fromLocal8Bit(std::strerror(EMFILE)))));
        const bool refused = guard.AnotherCopyRunning();
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &d.saved) == 0);
        d.lowered = false;
        QVERIFY2(!refused, "an error of the system's refused the start");
    }
    for (const QString &name : { path, path + QStringLiteral(".1") })
        QVERIFY2(!QFileInfo::exists(name), qPrintable(name + " was made without a descriptor"));

    // Asked again with descriptors to spare, it takes the lock, which then refuses others.
    QVERIFY(!guard.AnotherCopyRunning());
    platform::InstanceGuard other(path);
    QVERIFY2(other.AnotherCopyRunning(), "the guard did not take the lock once it could");
}

// The lock's folder is a directory of the user's own that no one else may enter, so no
// other user can put anything where the lock goes; it is found the same way whatever
// TMPDIR says, and a runtime folder that others could enter is not used.
void TestInstanceGuard::theLockLivesInAPrivateFolderOfOurs_data()
{
    QTest::addColumn<QString>("runtime"); // XDG_RUNTIME_DIR for the copies: "ours", "none", "open"
    QTest::newRow("the runtime folder of the session") << "ours";
    QTest::newRow("no runtime folder named") << "none";
    QTest::newRow("a runtime folder others may enter") << "open";
    QTest::newRow("a runtime folder of another user") << "theirs";
}

void TestInstanceGuard::theLockLivesInAPrivateFolderOfOurs()
{
    QFETCH(QString, runtime);

    QTemporaryDir open;
    QVERIFY(open.isValid());
    if (runtime == QLatin1String("theirs")) {
        // Mode 0700 as a runtime folder should be, but another user's.
        if (::geteuid() != 0)
            QSKIP("needs root to hand a folder to another user");
        QCOMPARE(::chown(QFile::encodeName(open.path()).constData(), 65534, 65534), 0);
    } else {
        QVERIFY(QFile::setPermissions(open.path(),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                          | QFile::ReadOther | QFile::ExeOther));
    }

    // Two copies with different temporary folders find the same lock.
    QStringList paths;
    for (int i = 0; i < 2; ++i) {
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        QProcessEnvironment env = ChildEnvironment();
        env.insert(QStringLiteral("TMPDIR"), tmp.path());
        env.remove(QStringLiteral("USER"));
        if (runtime == QLatin1String("none"))
            env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        else if (runtime == QLatin1String("open") || runtime == QLatin1String("theirs"))
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), open.path());
        QProcess copy;
        copy.setProcessEnvironment(env);
        copy.start(QCoreApplication::applicationFilePath(), { QString::fromLatin1(kPrintFlag) });
        QVERIFY(copy.waitForFinished(30000));
        QCOMPARE(copy.exitCode(), 0);
        const QString path = QString::fromLocal8Bit(copy.readAllStandardOutput()).trimmed();
        QVERIFY2(!path.isEmpty(), "no lock path");
        QVERIFY2(!path.startsWith(tmp.path()), qPrintable(path));
        paths.append(path);
    }
    QCOMPARE(paths.at(0), paths.at(1));
    const QString folder = QFileInfo(paths.at(0)).path();
    if (runtime == QLatin1String("ours"))
        QCOMPARE(folder, m_runtime.path());
    else
        QVERIFY2(folder != open.path() && folder != m_runtime.path(), qPrintable(folder));

    struct stat st;
    QCOMPARE(::lstat(QFile::encodeName(folder).constData(), &st), 0);
    QVERIFY(S_ISDIR(st.st_mode));
    QCOMPARE(st.st_uid, ::geteuid());
    QCOMPARE(st.st_mode & 07777, mode_t(0700));
}

// With no runtime folder, the lock goes in /tmp/kestrane-retriever-<uid>. What is already
// there under that name is used only when it is a folder of ours that no one else may enter:
// anything else could be someone else's doing, so it is left as it is and the start goes on
// without a lock, and says so. A folder the guard makes there is made so, whatever the umask.
void TestInstanceGuard::theFolderUnderTmpIsUsedOnlyWhenOursAlone_data()
{
    QTest::addColumn<QString>("found"); // what is at the folder's name beforehand
    QTest::addColumn<bool>("used");
    QTest::newRow("another user's folder, mode 0700") << "theirs" << false;
    QTest::newRow("a folder of ours, mode 0755") << "open" << false;
    QTest::newRow("a symlink to a folder of ours, mode 0700") << "link" << false;
    QTest::newRow("nothing, with a umask that takes the owner's execute bit") << "umask" << true;
}

void TestInstanceGuard::theFolderUnderTmpIsUsedOnlyWhenOursAlone()
{
    QFETCH(QString, found);
    QFETCH(bool, used);
    if (qgetenv("KESTRANE_FRESH_TMP") != "1")
        QSKIP("replaces /tmp/kestrane-retriever-<uid>: needs a /tmp of its own (fresh_tmp.sh)");
    if (found == QLatin1String("theirs") && ::geteuid() != 0)
        QSKIP("needs root to hand a folder to another user");

    const QByteArray own = "/tmp/kestrane-retriever-" + QByteArray::number(qulonglong(::geteuid()));
    const QString ownPath = QString::fromLatin1(own);
    auto clear = [&ownPath] {
        if (QFileInfo(ownPath).isSymLink())
            QFile::remove(ownPath);
        else
            QDir(ownPath).removeRecursively();
    };
    clear();
    const auto clearAtEnd = qScopeGuard(clear);
    QTemporaryDir linked; // mode 0700, ours
    QVERIFY(linked.isValid());
    if (found == QLatin1String("theirs")) {
        QCOMPARE(::mkdir(own.constData(), 0700), 0);
        QCOMPARE(::chown(own.constData(), 65534, 65534), 0);
    } else if (found == QLatin1String("open")) {
        QCOMPARE(::mkdir(own.constData(), 0700), 0);
        QCOMPARE(::chmod(own.constData(), 0755), 0);
    } else if (found == QLatin1String("link")) {
        QVERIFY(QFile::link(linked.path(), ownPath));
    }

    // The guard as the program takes it, with no runtime folder of the session. The umask
    // may take the execute bit a folder's owner needs to enter it.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const mode_t savedUmask = ::umask(0);
    ::umask(found == QLatin1String("umask") ? 0177 : savedUmask);
    const auto restore = qScopeGuard([&] {
        ::umask(savedUmask);
        qputenv("XDG_RUNTIME_DIR", runtime);
    });
    qunsetenv("XDG_RUNTIME_DIR");
    const QString path = platform::InstanceGuard::DefaultLockPath();
    // Each guard says it found no folder for its lock.
    for (int i = 0; i < 2 && !used; ++i)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("no private folder")));
    platform::InstanceGuard first;
    QVERIFY(!first.AnotherCopyRunning());
    platform::InstanceGuard second;
    const bool secondRefused = second.AnotherCopyRunning();

    struct stat st;
    if (used) {
        QCOMPARE(path, ownPath + QStringLiteral("/kestrane-retriever.lock"));
        QVERIFY2(secondRefused, "the lock in the folder made under /tmp did not hold");
        QCOMPARE(::lstat(own.constData(), &st), 0);
        QVERIFY(S_ISDIR(st.st_mode));
        QCOMPARE(st.st_uid, ::geteuid());
        QCOMPARE(st.st_mode & 07777, mode_t(0700));
    } else {
        QVERIFY2(path.isEmpty(),
                 qPrintable(QStringLiteral("the lock was to go to %1, what was found at %2 "
                                           "(%3), which is not a folder of ours alone")
                                .arg(path, ownPath, found)));
        QVERIFY2(!secondRefused, "a lock was taken where no lock of ours may go");
        // Left as it was found: not taken over, not made private (the one who made it keeps
        // it), nothing put in it.
        QCOMPARE(::lstat(own.constData(), &st), 0);
        if (found == QLatin1String("link")) {
            QVERIFY(S_ISLNK(st.st_mode));
        } else {
            QCOMPARE(st.st_uid, found == QLatin1String("theirs") ? uid_t(65534) : ::geteuid());
            QCOMPARE(st.st_mode & 07777,
                     found == QLatin1String("open") ? mode_t(0755) : mode_t(0700));
        }
        const QDir folder(found == QLatin1String("link") ? linked.path() : ownPath);
        const QStringList put =
            folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        QVERIFY2(put.isEmpty(),
                 qPrintable(QStringLiteral("%1 was put in %2")
                                .arg(put.join(QLatin1Char(' ')), folder.path())));
    }
}
#endif

int main(int argc, char **argv)
{
    if (argc == 3 && qstrcmp(argv[1], kChildFlag) == 0) {
        QCoreApplication app(argc, argv);
        return GuardChild(argv[2]);
    }
    if (argc == 2 && qstrcmp(argv[1], kPrintFlag) == 0) {
        std::printf("%s\n", qPrintable(platform::InstanceGuard::DefaultLockPath()));
        return 0;
    }
    QCoreApplication app(argc, argv);
    TestInstanceGuard test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_instanceguard.moc"
