#pragma once

// Lets the permission bits of files bind a test run by the superuser as they bind any
// other user. Header-only.

#include <QtGlobal>

#ifdef Q_OS_LINUX
#include <linux/capability.h>
#include <linux/securebits.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace sarvik::test {

// While it lives, the calling thread works without the capabilities that let the
// superuser pass over permission bits (reading, writing and searching any file, acting as
// any file's owner): a file of mode 0400 cannot be written, one of mode 0 not read. They
// are taken out of the effective set only, so the destructor gives them back; and since
// access() would otherwise check with the permitted set of a real superuser, the thread
// keeps its effective set for that check too while this lives. An
// unprivileged thread has none of them, and nothing changes. Everything the test checks
// must run on this thread: the capabilities belong to each thread.
class PermissionBitsBind
{
public:
    PermissionBitsBind()
    {
#ifdef Q_OS_LINUX
        if (!get(m_saved))
            return;
        m_bits = ::prctl(PR_GET_SECUREBITS);
        if (m_bits >= 0 && (m_bits & SECBIT_NO_SETUID_FIXUP) == 0)
            m_bitsChanged = ::prctl(PR_SET_SECUREBITS, m_bits | SECBIT_NO_SETUID_FIXUP) == 0;
        Data lowered[2] = {m_saved[0], m_saved[1]};
        const unsigned mask =
            (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);
        lowered[0].effective &= ~mask;
        m_changed = set(lowered);
#endif
    }
    ~PermissionBitsBind()
    {
#ifdef Q_OS_LINUX
        if (m_changed)
            set(m_saved);
        if (m_bitsChanged)
            ::prctl(PR_SET_SECUREBITS, m_bits);
#endif
    }
    PermissionBitsBind(const PermissionBitsBind&) = delete;
    PermissionBitsBind& operator=(const PermissionBitsBind&) = delete;

    // Whether the bits bind now: the capabilities were lowered, or the thread never had
    // them.
    bool active() const
    {
#ifdef Q_OS_LINUX
        Data now[2];
        if (!get(now))
            return false;
        const unsigned mask = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
        return (now[0].effective & mask) == 0;
#else
        return true;
#endif
    }

private:
#ifdef Q_OS_LINUX
    using Data = __user_cap_data_struct;
    static bool get(Data (&data)[2])
    {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        return ::syscall(SYS_capget, &header, data) == 0;
    }
    static bool set(Data (&data)[2])
    {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        return ::syscall(SYS_capset, &header, data) == 0;
    }

    Data m_saved[2] = {};
    bool m_changed = false;
    int m_bits = -1;
    bool m_bitsChanged = false;
#endif
};

} // namespace sarvik::test
