/*
 * Simulates mask and cover windows with plain records that a test can read. A created panel or
 * cover is a handle sharing its record with the list kept by SimulatedMaskWindows: calls on the
 * handle change the record, and closing it clears the open flag without removing the record, so
 * the history outlives the handle. One recursive mutex in SimulatedMaskWindows guards the records,
 * screens and fade state, and queries hand out copies taken under it.
 */
#include "Platform/Desktop/MaskWindows.h"

#include <algorithm>

class SimulatedMaskWindows::Panel final : public MaskPanel {
public:
    Panel(std::shared_ptr<Mask> mask, std::recursive_mutex &mutex) : m_mask(std::move(mask)), m_mutex(mutex) {}
    // Dropping the handle closes the mask, so an owner need not call close() first; closing twice
    // changes nothing more.
    ~Panel() override { close(); }
    QRectF frame() const override
    {
        std::lock_guard lock(m_mutex);
        return m_mask->frame;
    }
    void setFrame(const QRectF &frame) override
    {
        std::lock_guard lock(m_mutex);
        m_mask->frame = frame;
        // Counts calls, including one that sets the same frame again; the frame given at creation
        // is not counted.
        ++m_mask->frameChanges;
    }
    void orderAbove(quint32 windowNumber) override
    {
        std::lock_guard lock(m_mutex);
        // Keeps the latest window number, while the counter shows a repeated restacking above the
        // same window.
        m_mask->above = windowNumber;
        ++m_mask->orderAboveCount;
    }
    void close() override
    {
        std::lock_guard lock(m_mutex);
        m_mask->open = false;
    }

private:
    std::shared_ptr<Mask> m_mask;
    // Borrowed from SimulatedMaskWindows and locked even by the destructor, so handles must be
    // destroyed before it.
    std::recursive_mutex &m_mutex;
};

class SimulatedMaskWindows::CoverImpl final : public CoverWindow {
public:
    CoverImpl(std::shared_ptr<Cover> cover, std::recursive_mutex &mutex) : m_cover(std::move(cover)), m_mutex(mutex) {}
    ~CoverImpl() override { close(); }
    double alpha() const override
    {
        std::lock_guard lock(m_mutex);
        return m_cover->alpha;
    }
    void setAlpha(double alpha) override
    {
        std::lock_guard lock(m_mutex);
        m_cover->alpha = alpha;
    }
    void orderFront() override
    {
        std::lock_guard lock(m_mutex);
        // Stacking among covers is not modelled; a test can see just how often this was asked for.
        ++m_cover->orderFrontCount;
    }
    void close() override
    {
        std::lock_guard lock(m_mutex);
        m_cover->open = false;
    }

private:
    std::shared_ptr<Cover> m_cover;
    std::recursive_mutex &m_mutex;
};

std::unique_ptr<MaskPanel> SimulatedMaskWindows::createMask(const QRectF &frame, const QString &overlayKey,
                                                            std::function<void()> onUndorv)
{
    std::lock_guard lock(m_mutex);
    auto mask = std::make_shared<Mask>();
    mask->overlayKey = overlayKey;
    mask->frame = frame;
    mask->onUndorv = std::move(onUndorv);
    // The list and the handle hold the same record, so what the handle does later shows up in
    // masks() and openMask().
    m_masks.push_back(mask);
    return std::make_unique<Panel>(mask, m_mutex);
}

std::unique_ptr<CoverWindow> SimulatedMaskWindows::createCover(const QRectF &screenFrame, double alpha)
{
    std::lock_guard lock(m_mutex);
    auto cover = std::make_shared<Cover>();
    cover->frame = screenFrame;
    cover->alpha = alpha;
    m_covers.push_back(cover);
    return std::make_unique<CoverImpl>(cover, m_mutex);
}

QList<QRectF> SimulatedMaskWindows::screenFrames() const
{
    std::lock_guard lock(m_mutex);
    return m_screens;
}

bool SimulatedMaskWindows::beginDisplayFade()
{
    std::lock_guard lock(m_mutex);
    // A refused fade leaves both the state and the count as they were.
    if (!m_fadeAvailable)
        return false;
    m_faded = true;
    ++m_fades;
    return true;
}

void SimulatedMaskWindows::endDisplayFade()
{
    std::lock_guard lock(m_mutex);
    // The fade count is kept, so a test can still tell that a fade took place. No timer ends a
    // fade here.
    m_faded = false;
}

void SimulatedMaskWindows::setScreenFrames(QList<QRectF> frames)
{
    std::lock_guard lock(m_mutex);
    m_screens = std::move(frames);
}

void SimulatedMaskWindows::setFadeAvailable(bool available)
{
    std::lock_guard lock(m_mutex);
    m_fadeAvailable = available;
}

// Closed masks are included; the copies do not follow later changes.
std::vector<SimulatedMaskWindows::Mask> SimulatedMaskWindows::masks() const
{
    std::lock_guard lock(m_mutex);
    std::vector<Mask> out;
    for (const auto &mask : m_masks)
        out.push_back(*mask);
    return out;
}

QStringList SimulatedMaskWindows::openMaskKeys() const
{
    std::lock_guard lock(m_mutex);
    QStringList keys;
    for (const auto &mask : m_masks)
        if (mask->open)
            keys.append(mask->overlayKey);
    // Makes the result independent of creation order. A key held by two open masks appears twice.
    keys.sort();
    return keys;
}

std::optional<SimulatedMaskWindows::Mask> SimulatedMaskWindows::openMask(const QString &overlayKey) const
{
    std::lock_guard lock(m_mutex);
    // Creation order decides when several open masks share the key: the oldest is returned.
    for (const auto &mask : m_masks)
        if (mask->open && mask->overlayKey == overlayKey)
            return *mask;
    return std::nullopt;
}

std::vector<SimulatedMaskWindows::Cover> SimulatedMaskWindows::covers() const
{
    std::lock_guard lock(m_mutex);
    std::vector<Cover> out;
    for (const auto &cover : m_covers)
        out.push_back(*cover);
    return out;
}

int SimulatedMaskWindows::openCoverCount() const
{
    std::lock_guard lock(m_mutex);
    return int(std::count_if(m_covers.begin(), m_covers.end(), [](const auto &c) { return c->open; }));
}

int SimulatedMaskWindows::visibleCoverCount() const
{
    std::lock_guard lock(m_mutex);
    // With open covers at alpha 1 and 0.5 and a closed one at 1, this gives 1 while
    // openCoverCount() gives 2.
    return int(
        std::count_if(m_covers.begin(), m_covers.end(), [](const auto &c) { return c->open && c->alpha >= 1.0; }));
}

bool SimulatedMaskWindows::isFaded() const
{
    std::lock_guard lock(m_mutex);
    return m_faded;
}

int SimulatedMaskWindows::fadeCount() const
{
    std::lock_guard lock(m_mutex);
    return m_fades;
}

bool SimulatedMaskWindows::pressUndorv(const QString &overlayKey)
{
    // Copied under the lock and called after its release, so the callback can close or create
    // masks, or wait for another thread that uses this object, without a deadlock.
    std::function<void()> action;
    {
        std::lock_guard lock(m_mutex);
        for (const auto &mask : m_masks)
            if (mask->open && mask->overlayKey == overlayKey)
                action = mask->onUndorv;
    }
    // Empty when no open mask has the key, and also when the mask was made without a callback.
    if (!action)
        return false;
    action();
    return true;
}
