#pragma once

#include <QObject>
#include <QString>

class TDaten;
class TNameImport;

// The users' names from the site's MAC list: fetched over HTTP (TNameImport, on its own
// thread) when the period comes round, and matched against the users of the moment the
// whole list is there. A fetch still under way when the period comes again skips it.
class TNameUpdater : public QObject {
    Q_OBJECT
public:
    explicit TNameUpdater(TDaten& daten, QObject* parent = nullptr);

    TNameImport& Import() const { return *Fetcher; }
    // Starts a fetch when a list is configured and none is under way.
    void Run();

signals:
    void Running(bool running);
    void Imported();
    void StatusText(const QString& text);
    void Error(const QString& text);

private:
    TDaten& Daten;
    TNameImport* Fetcher = nullptr;
};
