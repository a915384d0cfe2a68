/*
 * Holds the editable state of one schedule form and offers it to QML as properties, with typed
 * accessors beside them for C++ callers. Enum and date fields cross to QML as int and QDate
 * through private adapters, while the days, the start time and the duration presets change through
 * invokable methods. The properties that can change share the one signal `changed`, so a single
 * edit refreshes all their bindings together. Results leave through the callbacks in Actions, and
 * the schedules already stored come in through a function given at construction.
 */
#pragma once

#include "Core/Models/ScheduledSession.h"
#include "Platform/Session/DesktopSession.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

// A forward declaration is enough because the class only keeps a reference; a source file that
// calls the clock needs its full header.
class Clock;

// Entries of a phone selection: the Base64 text of a JSON array; 0 when missing, not Base64,
// not JSON or not an array.
int tokenCount(const std::optional<QString> &tokensBase64);

// The schedule form's state and rules: a new schedule or an edited one, the limits a repetition
// puts on the duration, validation, and the record it hands to `onSave`. It never writes the
// store. Made by the home screen for one presentation. Main thread only.
class MacAddScheduleViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the home screen")

    Q_PROPERTY(bool isEditing READ isEditing CONSTANT)
    Q_PROPERTY(bool canDelete READ canDelete CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString saveTitle READ saveTitle CONSTANT)
    Q_PROPERTY(QString deleteIdentifier READ deleteIdentifier CONSTANT)
    Q_PROPERTY(QString deleteAlertMessage READ deleteAlertMessage CONSTANT)

    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    Q_PROPERTY(int triggerType READ triggerTypeValue WRITE setTriggerTypeValue NOTIFY changed)
    Q_PROPERTY(QDateTime startTime READ startTime NOTIFY changed)
    Q_PROPERTY(int startHour READ startHour NOTIFY changed)
    Q_PROPERTY(int startMinute READ startMinute NOTIFY changed)
    Q_PROPERTY(int durationValue READ durationValue WRITE setDurationValue NOTIFY changed)
    Q_PROPERTY(int durationUnit READ durationUnitValue WRITE setDurationUnitValue NOTIFY changed)
    Q_PROPERTY(int repeatOption READ repeatOptionValue WRITE setRepeatOptionValue NOTIFY changed)
    Q_PROPERTY(QVariantList selectedDays READ selectedDaysList NOTIFY changed)
    Q_PROPERTY(QDate startDate READ startLocalDate WRITE setStartLocalDate NOTIFY changed)
    Q_PROPERTY(QDate repeatEndDate READ repeatEndLocalDate WRITE setRepeatEndLocalDate NOTIFY changed)
    Q_PROPERTY(QDate startDateMinimum READ startDateMinimum CONSTANT)
    Q_PROPERTY(QStringList selectedApps READ selectedApps WRITE setSelectedApps NOTIFY changed)
    Q_PROPERTY(QStringList selectedWebsites READ selectedWebsites WRITE setSelectedWebsites NOTIFY changed)
    Q_PROPERTY(int usageLimitValue READ usageLimitValue WRITE setUsageLimitValue NOTIFY changed)
    Q_PROPERTY(bool showingAppPicker READ showingAppPicker WRITE setShowingAppPicker NOTIFY changed)
    Q_PROPERTY(bool showingWebsitePicker READ showingWebsitePicker WRITE setShowingWebsitePicker NOTIFY changed)
    Q_PROPERTY(bool showDeleteConfirmation READ showDeleteConfirmation WRITE setShowDeleteConfirmation NOTIFY changed)
    Q_PROPERTY(bool showDuplicateNameAlert READ showDuplicateNameAlert WRITE setShowDuplicateNameAlert NOTIFY changed)
    Q_PROPERTY(QString duplicateNameMessage READ duplicateNameMessage NOTIFY changed)

    Q_PROPERTY(QVariantList triggerOptions READ triggerOptions CONSTANT)
    Q_PROPERTY(QVariantList repeatOptions READ repeatOptions CONSTANT)
    Q_PROPERTY(QVariantList durationUnitOptions READ durationUnitOptions NOTIFY changed)
    Q_PROPERTY(QString maxDurationText READ maxDurationText NOTIFY changed)
    Q_PROPERTY(bool isAboveMaximum READ isAboveMaximum NOTIFY changed)
    Q_PROPERTY(bool isBelowMinimumDuration READ isBelowMinimumDuration NOTIFY changed)
    Q_PROPERTY(QString minimumDurationMessage READ minimumDurationMessage NOTIFY changed)
    Q_PROPERTY(QString usageLimitNote READ usageLimitNote NOTIFY changed)
    // Why the chosen trigger cannot work on this desktop (the form then cannot save); empty
    // where it works.
    Q_PROPERTY(QString triggerLimitation READ triggerLimitation NOTIFY changed)
    Q_PROPERTY(QString appsButtonText READ appsButtonText NOTIFY changed)
    Q_PROPERTY(QString websitesButtonText READ websitesButtonText NOTIFY changed)
    Q_PROPERTY(QString appsSummary READ appsSummary NOTIFY changed)
    Q_PROPERTY(QString websitesSummary READ websitesSummary NOTIFY changed)
    Q_PROPERTY(bool showsPhoneContent READ showsPhoneContent CONSTANT)
    // {icon, text} rows of the phone card: categories, apps, websites, each only above 0.
    Q_PROPERTY(QVariantList phoneRows READ phoneRows CONSTANT)
    Q_PROPERTY(bool canSave READ canSave NOTIFY changed)

public:
    // Counted in minutes whatever unit the form shows, so a value in another unit has to be
    // converted before it is compared. A new form's default of 30 with DurationUnit::minutes sits
    // exactly on this limit.
    static constexpr int minimumDurationMinutes = 30;
    static constexpr int repeatScheduleBufferMinutes = 5;
    // These lists and texts are only declared here and need one definition in a source file. They
    // are built at program start, so the initialiser of a global in another source file must not
    // read them: the order between source files is not fixed.
    static const QStringList weekdays;
    static const QString scrollingNote;
    static const QString manualNote;
    static const QString scrollingContentNote;

    // The callbacks are held by value for the life of the model, so whatever they capture must
    // live as long. Calling an empty std::function throws std::bad_function_call, which is why
    // canDelete tests onDelete before the form offers deletion.
    struct Actions {
        std::function<void(const ScheduledSession &)> onSave;
        std::function<void()> onDismiss;
        // None when the presenter offers no deletion.
        std::function<void()> onDelete;
    };

    // `storedSessions` gives the store's schedules at the moment of a save.
    MacAddScheduleViewModel(const Clock &clock, std::function<QList<ScheduledSession>()> storedSessions,
                            std::optional<ScheduledSession> session, Actions actions, QObject *parent = nullptr);

    // The program's session, read by its presenter; by default an X11 one.
    void setDesktopSession(const SessionDescription &session);
    QString triggerLimitation() const;

    // Bound as CONSTANT, as are the titles and the delete texts, so QML does not read it again.
    // m_session must therefore not gain or lose its value once the form is bound.
    bool isEditing() const { return m_session.has_value(); }
    // Needs both a session to delete and a callback to do it: a new schedule gives false even when
    // onDelete is set. The explicit bool() is needed because std::function does not convert to
    // bool implicitly in a return.
    bool canDelete() const { return m_session && bool(m_actions.onDelete); }
    QString title() const;
    QString saveTitle() const;
    QString deleteIdentifier() const;
    QString deleteAlertMessage() const;

    const QString &name() const { return m_name; }
    void setName(const QString &name);
    TriggerType triggerType() const { return m_triggerType; }
    void setTriggerType(TriggerType trigger);
    const QDateTime &startTime() const { return m_startTime; }
    int startHour() const;
    int startMinute() const;
    // Keeps the start time's day; only hour and minute change.
    Q_INVOKABLE void setStartHourMinute(int hour, int minute);
    // For C++ callers only: the startTime property has no WRITE and this is not invokable, so QML
    // changes the time through setStartHourMinute, which cannot move the day.
    void setStartTime(const QDateTime &time);
    int durationValue() const { return m_durationValue; }
    void setDurationValue(int value);
    DurationUnit durationUnit() const { return m_durationUnit; }
    void setDurationUnit(DurationUnit unit);
    RepeatOption repeatOption() const { return m_repeatOption; }
    void setRepeatOption(RepeatOption option);
    const QSet<int> &selectedDays() const { return m_selectedDays; }
    Q_INVOKABLE void toggleDay(int day);
    // QML does not track a plain method call. A binding that uses this must also read a notifying
    // property such as selectedDays, or it keeps its old result after toggleDay.
    Q_INVOKABLE bool isDaySelected(int day) const { return m_selectedDays.contains(day); }
    const QDateTime &startDate() const { return m_startDate; }
    void setStartDate(const QDateTime &date);
    const QDateTime &repeatEndDate() const { return m_repeatEndDate; }
    void setRepeatEndDate(const QDateTime &date);
    // CONSTANT for QML, so the earliest day offered stays put while the form is open.
    QDate startDateMinimum() const { return m_startDateMinimum; }
    const QStringList &selectedApps() const { return m_selectedApps; }
    void setSelectedApps(const QStringList &apps);
    const QStringList &selectedWebsites() const { return m_selectedWebsites; }
    void setSelectedWebsites(const QStringList &websites);
    // There is neither a setter nor a property for this, so the form cannot show or change it;
    // only code inside the class can set it.
    bool isStrictMode() const { return m_isStrictMode; }
    int usageLimitValue() const { return m_usageLimitValue; }
    void setUsageLimitValue(int value);

    // The picker and alert flags live here rather than in QML so that both sides can switch them.
    // Their properties are writable, which lets the view put a flag back to false when the user
    // closes the sheet or alert.
    bool showingAppPicker() const { return m_showingAppPicker; }
    void setShowingAppPicker(bool showing);
    bool showingWebsitePicker() const { return m_showingWebsitePicker; }
    void setShowingWebsitePicker(bool showing);
    bool showDeleteConfirmation() const { return m_showDeleteConfirmation; }
    void setShowDeleteConfirmation(bool showing);
    bool showDuplicateNameAlert() const { return m_showDuplicateNameAlert; }
    void setShowDuplicateNameAlert(bool showing);
    const QString &duplicateNameMessage() const { return m_duplicateNameMessage; }

    // Sets value and unit together; the change rules then see both.
    Q_INVOKABLE void applyDurationPreset(int value, int unit);
    // The typed form for C++ callers. QML uses the overload above, since it passes enum values as
    // plain numbers.
    void applyDurationPreset(int value, DurationUnit unit);

    QList<DurationUnit> availableDurationUnits() const;
    int minimumWeeklyGapDays() const;
    // Expressed in the currently chosen unit, because isAboveMaximum compares it directly with
    // m_durationValue. A change of unit or repetition can therefore make an unchanged number too
    // large.
    qint64 maxDurationValue() const;
    QString maxDurationText() const;
    // The limit itself is allowed: with a maximum of 7, a value of 7 gives false and 8 gives true.
    // The int is widened to qint64 for the comparison, so a very large maximum is not cut off.
    bool isAboveMaximum() const { return m_durationValue > maxDurationValue(); }
    bool isBelowMinimumDuration() const;
    QString minimumDurationMessage() const;
    QString usageLimitNote() const;
    QString appsButtonText() const;
    QString websitesButtonText() const;
    QString appsSummary() const;
    QString websitesSummary() const;

    int phoneAppCount() const;
    int phoneWebsiteCount() const;
    int phoneCategoryCount() const;
    bool showsPhoneContent() const;
    QVariantList phoneRows() const;
    bool canSave() const;

    // This list and repeatOptions are bound as CONSTANT and must not depend on the form's state.
    // durationUnitOptions is read again on `changed`, so it may follow the other fields.
    QVariantList triggerOptions() const;
    QVariantList repeatOptions() const;
    QVariantList durationUnitOptions() const;

    // The duplicate check, then `onSave` with the record and `onDismiss`.
    Q_INVOKABLE void save();
    // The record `save` would hand over now (the duplicate check aside).
    ScheduledSession buildRecord() const;
    QDateTime effectiveStartTime() const;
    Q_INVOKABLE void cancel();
    // "Delete" in the confirmation.
    Q_INVOKABLE void confirmDelete();

signals:
    // The one notification for all changing properties. Each emission makes QML read every bound
    // getter again, so getters should stay cheap and must not change state.
    void changed();

private:
    // The int adapters from here down can stay private because the code moc generates for
    // Q_PROPERTY belongs to the class. The enumerators' numeric values are what QML sees, so
    // renumbering an enum changes what the form selects.
    int triggerTypeValue() const { return int(m_triggerType); }
    void setTriggerTypeValue(int value);
    int durationUnitValue() const { return int(m_durationUnit); }
    void setDurationUnitValue(int value);
    int repeatOptionValue() const { return int(m_repeatOption); }
    void setRepeatOptionValue(int value);
    QVariantList selectedDaysList() const;
    // The date adapters give QML a plain day, while the fields are QDateTime values that also
    // carry a time of day.
    QDate startLocalDate() const;
    void setStartLocalDate(const QDate &date);
    QDate repeatEndLocalDate() const;
    void setRepeatEndLocalDate(const QDate &date);

    void loadFromSession();
    // Runs the change rules on every field that differs from what was last shown, until
    // nothing changes any more, then announces the change.
    void settle();
    void clampToMaximum();
    QDateTime oneMonthAfterNow() const;
    QDateTime atLocalDate(const QDateTime &keepTime, const QDate &date) const;

    // A snapshot of the six fields that settle() watches for change. A change rule for another
    // field, such as a date, needs that field added here too, or settle() has nothing to compare
    // it with.
    struct Shown {
        TriggerType triggerType;
        RepeatOption repeatOption;
        DurationUnit durationUnit;
        QSet<int> selectedDays;
        int durationValue;
        int usageLimitValue;
    };

    // Not owned: the clock must outlive this model.
    const Clock &m_clock;
    std::function<QList<ScheduledSession>()> m_storedSessions;
    // Empty for a new schedule; the edited schedule otherwise.
    std::optional<ScheduledSession> m_session;
    Actions m_actions;

    QString m_name;
    TriggerType m_triggerType = TriggerType::time;
    QDateTime m_startTime;
    int m_durationValue = 30;
    DurationUnit m_durationUnit = DurationUnit::minutes;
    RepeatOption m_repeatOption = RepeatOption::none;
    // A QSet has no defined order, so code that lists or joins the days has to sort them first.
    QSet<int> m_selectedDays;
    QDateTime m_startDate;
    QDateTime m_repeatEndDate;
    QDate m_startDateMinimum;
    QStringList m_selectedApps;
    QStringList m_selectedWebsites;
    bool m_isStrictMode = false;
    int m_usageLimitValue = 30;
    SessionDescription m_desktopSession = SessionDescription::ofKind(SessionDescription::Kind::x11);
    bool m_showingAppPicker = false;
    bool m_showingWebsitePicker = false;
    bool m_showDeleteConfirmation = false;
    bool m_showDuplicateNameAlert = false;
    QString m_duplicateNameMessage;
    // The enums and ints in it have no initialisers, so it must be filled from the fields before
    // settle() first compares against it.
    Shown m_shown;
};
