#pragma once

#include "Platform/Cloud/DocumentDatabase.h"

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The user document most database tests write.
inline const QString userPath = QStringLiteral("users/U1");

// Synchronous wrappers over the asynchronous client, for tests.
namespace DocumentSync {

// A guard against a hang only. It is well past an engine's call deadline, since a transaction
// makes several calls, each of which may take up to its deadline on a loaded machine.
inline constexpr auto timeout = std::chrono::seconds(120);

// Starts an operation with a completion that fulfils the promise, and waits for it. The promise
// is shared with the completion, so one that comes after the wait gave up does no harm; one
// that comes twice throws.
template <typename T, typename Start>
std::optional<T> await(Start start)
{
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    start(promise);
    if (future.wait_for(timeout) != std::future_status::ready)
        return std::nullopt;
    return future.get();
}

inline DocumentError timedOut()
{
    return DocumentError{DocumentError::Code::Internal, QStringLiteral("timed out")};
}

struct GetResult {
    std::optional<DocumentSnapshot> snapshot;
    std::optional<DocumentError> error;
};

inline GetResult get(DocumentDatabase &db, const QString &path)
{
    const auto result = await<GetResult>([&](const auto &promise) {
        db.getDocument(path, [promise](const auto &snapshot, const auto &error) { promise->set_value({snapshot, error}); });
    });
    return result.value_or(GetResult{std::nullopt, timedOut()});
}

inline std::optional<DocumentFields> data(DocumentDatabase &db, const QString &path)
{
    const GetResult result = get(db, path);
    return result.snapshot ? result.snapshot->data() : std::nullopt;
}

inline std::optional<DocumentError> set(DocumentDatabase &db, const QString &path, const DocumentFields &fields,
                                        SetOption option = SetOption::Overwrite)
{
    const auto result = await<std::optional<DocumentError>>([&](const auto &promise) {
        db.setData(path, fields, option, [promise](const auto &error) { promise->set_value(error); });
    });
    return result.value_or(timedOut());
}

struct TransactionResult {
    DocumentValue result;
    std::optional<DocumentError> error;
};

inline TransactionResult transact(DocumentDatabase &db, DocumentDatabase::TransactionBody body)
{
    const auto result = await<TransactionResult>([&](const auto &promise) {
        db.runTransaction(std::move(body), [promise](const DocumentValue &value, const auto &error) {
            promise->set_value({value, error});
        });
    });
    return result.value_or(TransactionResult{{}, timedOut()});
}

} // namespace DocumentSync

// Collects a listener's deliveries and the threads they came on.
class ListenerRecorder {
public:
    struct Delivery {
        std::optional<DocumentSnapshot> snapshot;
        std::optional<DocumentError> error;
        std::thread::id thread;
    };

    DocumentDatabase::SnapshotListener listener()
    {
        return [this](const std::optional<DocumentSnapshot> &snapshot, const std::optional<DocumentError> &error) {
            {
                std::lock_guard lock(m_mutex);
                m_deliveries.push_back({snapshot, error, std::this_thread::get_id()});
            }
            m_changed.notify_all();
        };
    }

    // True once at least `count` deliveries have arrived.
    bool waitForCount(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_deliveries.size() >= count; });
    }

    // True once a delivery satisfies the predicate.
    template <typename Predicate>
    bool waitFor(Predicate predicate, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] {
            for (const Delivery &delivery : m_deliveries) {
                if (predicate(delivery))
                    return true;
            }
            return false;
        });
    }

    std::vector<Delivery> deliveries() const
    {
        std::lock_guard lock(m_mutex);
        return m_deliveries;
    }

    size_t count() const
    {
        std::lock_guard lock(m_mutex);
        return m_deliveries.size();
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Delivery> m_deliveries;
};

inline void PrintTo(const DocumentError &error, std::ostream *os)
{
    *os << "DocumentError(" << int(error.code) << ", " << error.message.toStdString() << ")";
}
