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
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#endif
#ifdef Q_OS_LINUX
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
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

#ifdef Q_OS_LINUX
// A copy of this test program that takes the guard at path under the given umask, with this
// process tracing it: atSyscall is called at each entry to one of the copy's system calls
// (with the call's number) and at each exit from one (with -1), while the copy waits.
struct TracedCopy
{
    QString failure; // why the copy could not be run traced; empty when it was
    QString answer; // its first line: "held <pid>" or "refused"
    int stops = 0;
};

constexpr int kNoPtrace = 77;

TracedCopy RunTraced(const QString &path, mode_t mask, const std::function<void(long)> &atSyscall)
{
    TracedCopy run;
    const QByteArray exe = QFile::encodeName(QCoreApplication::applicationFilePath());
    const QByteArray lock = QFile::encodeName(path);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        run.failure = QStringLiteral("no pipe");
        return run;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        // Only what may be called between fork and exec.
        ::umask(mask);
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            ::_exit(kNoPtrace);
        const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (null < 0 || ::dup2(null, STDIN_FILENO) < 0 || ::dup2(out[1], STDOUT_FILENO) < 0)
            ::_exit(127);
        ::execl(exe.constData(), exe.constData(), kChildFlag, lock.constData(),
                static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    if (child < 0) {
        ::close(out[0]);
        run.failure = QStringLiteral("no fork");
        return run;
    }
    int status = 0;
    // The first stop is the copy's exec.
    if (::waitpid(child, &status, 0) == child && WIFSTOPPED(status)) {
        ::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
        long signal = 0;
        // NOLINTNEXTLINE(performance-no-int-to-ptr): ptrace takes the signal to pass on so
        while (::ptrace(PTRACE_SYSCALL, child, nullptr, reinterpret_cast<void *>(signal)) == 0
               && ::waitpid(child, &status, 0) == child && WIFSTOPPED(status)) {
            signal = 0;
            if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
                signal = WSTOPSIG(status); // the copy's own signal, passed on
                continue;
            }
            ++run.stops;
            __ptrace_syscall_info info = {};
            const bool entry = ::ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info) > 0
                && info.op == PTRACE_SYSCALL_INFO_ENTRY;
            atSyscall(entry ? long(info.entry.nr) : -1);
        }
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == kNoPtrace) {
        run.failure = QStringLiteral("the copy may not be traced here (ptrace: PTRACE_TRACEME)");
    }
    while (::waitpid(child, &status, 0) == child && !WIFEXITED(status) && !WIFSIGNALED(status)) { }
    QByteArray printed;
    char buffer[256];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        printed.append(buffer, n);
    ::close(out[0]);
    run.answer = QString::fromLatin1(printed.left(printed.indexOf('\n'))).trimmed();
    if (run.failure.isEmpty() && run.stops == 0)
        run.failure = QStringLiteral("the copy was not traced");
    return run;
}
#endif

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
    void aLockWeMayNotOpenIsPassedByAsAnUnprivilegedUser();
#endif
#ifdef Q_OS_LINUX
    void theLockFileIsSeenOnlyWithItsFinalMode();
    void twoCopiesMakingTheLockAtOnceMeetAtIt();
    void anErrorOfTheSystemEndsTheWalkWhereItHappened();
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

#ifdef Q_OS_UNIX
    // A copy as StartCopy() starts it, run as the given user (as root: its groups none but
    // the user's own).
    static std::unique_ptr<QProcess> StartCopyAs(const QString &program, const QString &path,
                                                 uid_t uid);
#endif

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

std::unique_ptr<QProcess> TestInstanceGuard::StartCopyAs(const QString &program,
                                                         const QString &path, uid_t uid)
{
    auto copy = std::make_unique<QProcess>();
    QProcessEnvironment env = ChildEnvironment();
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    copy->setProcessEnvironment(env);
    copy->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (uid != ::geteuid()) {
        copy->setChildProcessModifier([uid] {
            if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0
                || ::setresuid(uid, uid, uid) != 0)
                ::_exit(126);
        });
    }
    copy->start(program, { QString::fromLatin1(kChildFlag), path });
    return copy;
}

// A file at the lock name that its owner may not open (mode 0) is passed by, and every copy
// meets at the next name. Root opens any file, so as root the copies run as user 65534, in
// a folder of that user's, from a copy of this program there.
void TestInstanceGuard::aLockWeMayNotOpenIsPassedByAsAnUnprivilegedUser()
{
    const bool asRoot = ::geteuid() == 0;
    const uid_t uid = asRoot ? 65534 : ::geteuid();
    QTemporaryDir folder(asRoot ? QStringLiteral("/tmp/tst_instanceguard-other-XXXXXX")
                                : m_dir.filePath(QStringLiteral("no-open-XXXXXX")));
    QVERIFY(folder.isValid());
    const QString lock = folder.filePath(QStringLiteral("lock"));
    {
        QFile file(lock);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QCOMPARE(::chmod(QFile::encodeName(lock).constData(), 0), 0);
    QString program = QCoreApplication::applicationFilePath();
    if (asRoot) {
        program = folder.filePath(QStringLiteral("tst_instanceguard"));
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), program));
        QCOMPARE(::chmod(QFile::encodeName(program).constData(), 0755), 0);
        for (const QString &made : { folder.path(), lock })
            QCOMPARE(::chown(QFile::encodeName(made).constData(), uid, uid), 0);
    }
    const QString user = QStringLiteral("user %1").arg(uid);

    auto first = StartCopyAs(program, lock, uid);
    const QString firstAnswer = Answer(*first);
    QVERIFY2(firstAnswer.startsWith(QLatin1String("held ")),
             qPrintable(QStringLiteral("the first copy, as %1, answered \"%2\" (exit %3), "
                                       "expected to hold the lock at the next name")
                            .arg(user, firstAnswer)
                            .arg(first->exitCode())));
    auto second = StartCopyAs(program, lock, uid);
    const QString secondAnswer = Answer(*second);
    EndCopy(*second);
    EndCopy(*first);
    QVERIFY2(secondAnswer == QLatin1String("refused"),
             qPrintable(QStringLiteral("a second copy, as %1, answered \"%2\" beside the first: "
                                       "expected \"refused\", the two meeting past the file "
                                       "that user may not open")
                            .arg(user, secondAnswer)));

    // The file was left as it was; the lock is the next name, a file of that user's.
    struct stat st = {};
    QCOMPARE(::stat(QFile::encodeName(lock).constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0));
    QVERIFY2(::stat(QFile::encodeName(lock + QStringLiteral(".1")).constData(), &st) == 0,
             "no lock at the next name");
    QCOMPARE(st.st_uid, uid);
    QCOMPARE(st.st_mode & 07777, mode_t(0600));
}
#endif

#ifdef Q_OS_LINUX
// Under a umask that takes the owner's write bit, a lock file made at its name would be 0400
// until its fchmod, and a copy that met it then would pass it by and run beside this one. The
// copy that makes it is stopped at each of its system calls and the name looked at: whenever
// a file is there, its mode is 0600.
void TestInstanceGuard::theLockFileIsSeenOnlyWithItsFinalMode()
{
    const QString path = Path(QStringLiteral("traced-umask"));
    const QByteArray name = QFile::encodeName(path);
    QString seen;
    const TracedCopy copy = RunTraced(path, 0277, [&](long) {
        struct stat st;
        if (seen.isEmpty() && ::lstat(name.constData(), &st) == 0 && (st.st_mode & 07777) != 0600)
            seen = QString::number(st.st_mode & 07777, 8);
    });
    if (!copy.failure.isEmpty())
        QSKIP(qPrintable(copy.failure));
    QVERIFY2(copy.answer.startsWith(QLatin1String("held ")), qPrintable(copy.answer));
    QVERIFY2(seen.isEmpty(),
             qPrintable(QStringLiteral("while the copy made it (umask 0277), the lock file was "
                                       "at its name with mode %1: expected it there only as 600")
                            .arg(seen)));
    struct stat st = {};
    QCOMPARE(::lstat(name.constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0600));
    const QStringList left =
        QDir(m_dir.path()).entryList(QDir::Hidden | QDir::Files | QDir::System);
    QVERIFY2(!left.join(QLatin1Char(' ')).contains(QLatin1String(".new")),
             qPrintable(QStringLiteral("left in the folder: ") + left.join(QLatin1Char(' '))));
}

// Two copies that both find the name free make their files at once: the one whose link comes
// second finds the name taken and opens the file there, so the two still meet at one lock.
// The copy is stopped as it is about to link its file into place; this process takes the
// lock meanwhile; then the copy goes on.
void TestInstanceGuard::twoCopiesMakingTheLockAtOnceMeetAtIt()
{
    const QString path = Path(QStringLiteral("traced-race"));
    std::unique_ptr<platform::InstanceGuard> other;
    bool otherHeld = false;
    const TracedCopy copy = RunTraced(path, 0022, [&](long call) {
        if (call == SYS_linkat && !other) {
            other = std::make_unique<platform::InstanceGuard>(path);
            otherHeld = !other->AnotherCopyRunning();
        }
    });
    if (!copy.failure.isEmpty())
        QSKIP(qPrintable(copy.failure));
    QVERIFY2(other, "the copy never linked a lock file into place");
    QVERIFY2(otherHeld, "this process did not take the lock while the copy was stopped");
    QVERIFY2(copy.answer == QLatin1String("refused"),
             qPrintable(QStringLiteral("the copy whose link came second answered \"%1\": "
                                       "expected \"refused\", by the lock this process linked "
                                       "first")
                            .arg(copy.answer)));
}

// An error of the system at a lock name (here a read-only file mounted at the second name)
// ends the walk at that name, and the warning names it: the names after it are not tried.
void TestInstanceGuard::anErrorOfTheSystemEndsTheWalkWhereItHappened()
{
    if (::geteuid() != 0 || qgetenv("KESTRANE_FRESH_TMP") != "1")
        QSKIP("mounts a file: needs root in a mount namespace of its own (fresh_tmp.sh)");
    const QString path = Path(QStringLiteral("read-only"));
    const QString readOnly = path + QStringLiteral(".1");
    const QByteArray mounted = QFile::encodeName(readOnly);
    QVERIFY(QDir().mkdir(path)); // passed by: a directory is no lock of ours
    {
        QFile file(readOnly);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QCOMPARE(::mount(mounted.constData(), mounted.constData(), nullptr, MS_BIND, nullptr), 0);
    auto unmount = qScopeGuard([&] { ::umount2(mounted.constData(), MNT_DETACH); });
    QCOMPARE(::mount(nullptr, mounted.constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY,
                     nullptr),
             0);

    platform::InstanceGuard guard(path);
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QRegularExpression::escape(
                             QStringLiteral("could not lock %1 (%2)")
                                 .arg(readOnly, QString::fromLocal8Bit(std::strerror(EROFS))))));
    QVERIFY2(!guard.AnotherCopyRunning(), "an error of the system's refused the start");
    for (int i = 2; i < 8; ++i) {
        const QString later = path + QLatin1Char('.') + QString::number(i);
        QVERIFY2(!QFileInfo::exists(later),
                 qPrintable(QStringLiteral("the walk went on past the error at %1: %2 was made")
                                .arg(readOnly, later)));
    }

    // With the file writable again, the guard takes it when asked again.
    unmount.dismiss();
    QCOMPARE(::umount2(mounted.constData(), MNT_DETACH), 0);
    QVERIFY(!guard.AnotherCopyRunning());
    platform::InstanceGuard other(readOnly);
    QVERIFY2(other.AnotherCopyRunning(), "the guard did not take the lock at the second name");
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
