#pragma once

#include "Platform/DocumentDatabase.h"

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

// Synchronous wrappers over the asynchronous client, for tests.
namespace DocumentSync {

inline constexpr auto timeout = std::chrono::seconds(10);

struct GetResult {
    std::optional<DocumentSnapshot> snapshot;
    std::optional<DocumentError> error;
};

inline GetResult get(DocumentDatabase &db, const QString &path)
{
    std::promise<GetResult> promise;
    db.getDocument(path, [&promise](const auto &snapshot, const auto &error) { promise.set_value({snapshot, error}); });
    auto future = promise.get_future();
    if (future.wait_for(timeout) != std::future_status::ready)
        return {std::nullopt, DocumentError{DocumentError::Code::Internal, QStringLiteral("timed out")}};
    return future.get();
}

inline std::optional<DocumentFields> data(DocumentDatabase &db, const QString &path)
{
    const GetResult result = get(db, path);
    return result.snapshot ? result.snapshot->data() : std::nullopt;
}

inline std::optional<DocumentError> set(DocumentDatabase &db, const QString &path, const DocumentFields &fields,
                                        SetOption option = SetOption::Overwrite)
{
    std::promise<std::optional<DocumentError>> promise;
    db.setData(path, fields, option, [&promise](const auto &error) { promise.set_value(error); });
    auto future = promise.get_future();
    if (future.wait_for(timeout) != std::future_status::ready)
        return DocumentError{DocumentError::Code::Internal, QStringLiteral("timed out")};
    return future.get();
}

struct TransactionResult {
    DocumentValue result;
    std::optional<DocumentError> error;
};

inline TransactionResult transact(DocumentDatabase &db, DocumentDatabase::TransactionBody body)
{
    std::promise<TransactionResult> promise;
    db.runTransaction(std::move(body), [&promise](const DocumentValue &result, const auto &error) {
        promise.set_value({result, error});
    });
    auto future = promise.get_future();
    if (future.wait_for(timeout) != std::future_status::ready)
        return {{}, DocumentError{DocumentError::Code::Internal, QStringLiteral("timed out")}};
    return future.get();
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
