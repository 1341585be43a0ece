/*
 * Edits the configuration held in TDaten and, when a collector is given, the collector's extra
 * settings for the history, the billing day, metrics and the web page. Each time the dialog is
 * shown, showEvent refills every field from TDaten and the collector, so edits left unsaved at an
 * earlier opening are dropped. Saving copies the stored configuration and overwrites the fields
 * the dialog shows. It hands the copy to TDaten, writes the state through the collector or
 * directly, and then applies the extra settings to the collector. The collector-only widgets are
 * created only when a collector was passed, and every use of them is guarded by the same test.
 */
#include "TFormEinstellungen.h"

#include "SettingKeys.h"
#include "TCollector.h"
#include "TDaten.h"
#include "StoreText.h"
#include "TextForms.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QtMath>

#include <algorithm>

namespace {
// The object name lets tests and findChild reach each field.
QLineEdit* Field(const char* name)
{
    auto* field = new QLineEdit;
    field->setObjectName(QString::fromLatin1(name));
    return field;
}

// Port fields are read-only and grey: their stored value is shown and written back unchanged on
// saving.
QLineEdit* PortField(const char* name)
{
    QLineEdit* field = Field(name);
    field->setReadOnly(true);
    QPalette grey = field->palette();
    grey.setColor(QPalette::Base, QColor(220, 220, 220));
    field->setPalette(grey);
    field->setMaximumWidth(80);
    return field;
}

// A bold italic label, used for the default port numbers beside the port fields.
QLabel* Hint(const QString& text)
{
    auto* label = new QLabel(text);
    QFont font = label->font();
    font.setBold(true);
    font.setItalic(true);
    label->setFont(font);
    return label;
}

// Converts a field's text to a std::string in UTF-8, the form the configuration stores.
std::string S(const QLineEdit* field)
{
    return field->text().toStdString();
}
}

namespace {
// The spin box limits input to the setting's range, and a stored value outside it is clamped when
// shown.
QSpinBox* NumberField(const char* name, TExtraSettings::TRange range)
{
    auto* field = new QSpinBox;
    field->setObjectName(QString::fromLatin1(name));
    field->setRange(range.Low, range.High);
    return field;
}
}

TFormEinstellungen::TFormEinstellungen(TDaten& daten, QWidget* parent, TCollector* collector)
    : QDialog(parent), Daten(daten), Collector(collector)
{
    setObjectName(QStringLiteral("FormEinstellungen"));
    setWindowTitle(QStringLiteral("Einstellungen"));
    setModal(true);
    // Fixed-size hint for Windows; the layout's SetFixedSize below fixes the size on every
    // platform.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);

    auto* title = new QLabel(QStringLiteral("allgemeine EInstellungen"));
    QFont titleFont = title->font();
    titleFont.setPointSize(13);
    titleFont.setBold(true);
    title->setFont(titleFont);

    // Source of the MAC names.
    HttpUrl = Field("HttpUrl");
    HttpUser = Field("HttpUser");
    HttpPassword = Field("HttpPassword");
    // Read-only sample of the name list format: address, description and user name separated by
    // double bars.
    auto* example = new QPlainTextEdit(QStringLiteral("00:34:32:33:A2:F4||Beschreibung der MAC||Name User<Zeilenumbruch>\n"
                                                      "00:54:32:12:32:C3||Beschreibung der MAC||Name User<Zeilenumbruch>"));
    example->setObjectName(QStringLiteral("NameListExample"));
    example->setReadOnly(true);
    // Both example lines whole, one under the other: wrapped, they ran into each other.
    example->setLineWrapMode(QPlainTextEdit::NoWrap);
    example->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    example->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    const QFontMetrics metrics(example->font());
    // Adds both frame widths and both document margins plus two spare pixels; with a frame of 1
    // and a margin of 4 that is 2*(1+4)+2 = 12 pixels.
    const int border = 2 * (example->frameWidth() + qCeil(example->document()->documentMargin())) + 2;
    int longest = 0;
    // The widest line in pixels sets the minimum width, so both lines fit with the scroll bars
    // switched off.
    for (const QString& line : example->toPlainText().split(QLatin1Char('\n')))
        longest = std::max(longest, metrics.horizontalAdvance(line));
    example->setMinimumWidth(longest + border);
    example->setFixedHeight(2 * metrics.lineSpacing() + border);
    QPalette grey = example->palette();
    grey.setColor(QPalette::Base, QColor(220, 220, 220));
    example->setPalette(grey);
    auto* names = new QGroupBox(QStringLiteral("MAC Beschreibung Quelle"));
    auto* namesForm = new QFormLayout(names);
    namesForm->addRow(new QLabel(QStringLiteral("per HTTP File auslesen!")));
    namesForm->addRow(QStringLiteral("URL + Datei"), HttpUrl);
    namesForm->addRow(QStringLiteral("HTTP User:"), HttpUser);
    namesForm->addRow(QStringLiteral("HTTP Pwd:"), HttpPassword);
    // "<br>" is part of the text, not a line break: plain text, never rich text.
    auto* format = new QLabel(QStringLiteral("Aufbau des HTTP Datenfiles (Beispiel Zeilenumbruch darf nicht <br> sein!):"));
    format->setTextFormat(Qt::PlainText);
    namesForm->addRow(format);
    namesForm->addRow(example);
    namesForm->addRow(new QLabel(QStringLiteral("Mit dieser Datei ist es möglich, den gefundenen MACs Namen zuzuordnen!")));
    namesForm->addRow(new QLabel(QStringLiteral("z.B. http://192.168.1.1/macuser.php, oder C:\\VexalExport\\macname.txt")));

    // Database connection and export.
    ExportEnabled = new QCheckBox(QStringLiteral("mySQL Export aktivieren"));
    ExportEnabled->setObjectName(QStringLiteral("ExportEnabled"));
    MySqlHost = Field("MySqlHost");
    ExportInterval = Field("ExportInterval");
    MySqlUser = Field("MySqlUser");
    MySqlPassword = Field("MySqlPassword");
    MySqlDatabase = Field("MySqlDatabase");
    MySqlPort = Field("MySqlPort");
    Packed = new QRadioButton(QStringLiteral("gepackter Export"));
    Packed->setObjectName(QStringLiteral("Packed"));
    Detailed = new QRadioButton(QStringLiteral("detailierter Export"));
    Detailed->setObjectName(QStringLiteral("Detailed"));
    auto* period = new QHBoxLayout;
    period->addWidget(ExportInterval);
    period->addWidget(new QLabel(QStringLiteral("Sekunden")));
    auto* warning = new QLabel(QStringLiteral("Achtung !!!\nDatenbank kann sehr\nschnell groß werden."));
    warning->setStyleSheet(QStringLiteral("color: rgb(170, 0, 0);"));
    auto* database = new QGroupBox(QStringLiteral("MySQL Anbindung"));
    auto* databaseForm = new QFormLayout(database);
    databaseForm->addRow(ExportEnabled);
    databaseForm->addRow(QStringLiteral("Server Host oder IP"), MySqlHost);
    databaseForm->addRow(QStringLiteral("Export Zeitraum:"), period);
    databaseForm->addRow(QStringLiteral("mySQL User:"), MySqlUser);
    databaseForm->addRow(QStringLiteral("mySQL Pwd:"), MySqlPassword);
    databaseForm->addRow(QStringLiteral("mySQL Database:"), MySqlDatabase);
    databaseForm->addRow(QStringLiteral("mySQL Port:"), MySqlPort);
    auto* mode = new QHBoxLayout;
    mode->addWidget(Packed);
    mode->addWidget(Detailed);
    mode->addWidget(warning);
    databaseForm->addRow(mode);
    // clicked fires on user clicks only, not on setChecked, which is why FormShow calls the
    // handler itself.
    connect(ExportEnabled, &QCheckBox::clicked, this, &TFormEinstellungen::CoolCheckRadioBox1Click);

    // The router's two services.
    FlowPort = PortField("FlowPort");
    MacPort = PortField("MacPort");
    auto* incoming = new QGroupBox(QStringLiteral("Vexal Einstellungen / Incomming"));
    auto* ports = new QGridLayout(incoming);
    ports->addWidget(new QLabel(QStringLiteral("Port für Vexal:")), 0, 0);
    ports->addWidget(new QLabel(QStringLiteral("Port:")), 0, 1);
    ports->addWidget(FlowPort, 0, 2);
    ports->addWidget(Hint(QStringLiteral("(2055)")), 0, 3);
    ports->addWidget(new QLabel(QStringLiteral("Port für Korvel:")), 1, 0);
    ports->addWidget(new QLabel(QStringLiteral("Port:")), 1, 1);
    ports->addWidget(MacPort, 1, 2);
    ports->addWidget(Hint(QStringLiteral("(2056)")), 1, 3);
    ports->addWidget(new QLabel(QStringLiteral("Der Router liefert die Flows (Vexal) und die MAC-Zuordnung (Korvel).\n"
                                               "Erst beide Dienste zusammen machen ein Traffic-Accounting\n"
                                               "je Client möglich.\n"
                                               "Flows: NetFlow v5, v9 und IPFIX.")),
                     2, 0, 1, 4);

    auto* close = new QPushButton(QStringLiteral("Beenden"));
    close->setObjectName(QStringLiteral("CloseButton"));
    auto* save = new QPushButton(QStringLiteral("Speichern"));
    save->setObjectName(QStringLiteral("SaveButton"));
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    connect(save, &QPushButton::clicked, this, &TFormEinstellungen::CoolBtn2Click);

    auto* columns = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    left->addWidget(names);
    left->addWidget(incoming);
    columns->addLayout(left);
    auto* right = new QVBoxLayout;
    right->addWidget(database);
    // These groups exist only with a collector; without one the right column holds the database
    // group alone.
    if (Collector) {
        // The local history and the metrics endpoint ("vexal-extra.ini").
        HistoryEnabled = new QCheckBox(QStringLiteral("Verlauf aufzeichnen (vexal-history.sqlite)"));
        HistoryEnabled->setObjectName(QStringLiteral("HistoryEnabled"));
        // Both day counts share one range; the spin boxes enforce it, so no further check happens
        // on saving.
        HourlyAfterDays = NumberField("HourlyAfterDays", TExtraSettings::DaysRange);
        DailyAfterDays = NumberField("DailyAfterDays", TExtraSettings::DaysRange);
        HourlyAfterDays->setSuffix(QStringLiteral(" Tagen"));
        DailyAfterDays->setSuffix(QStringLiteral(" Tagen"));
        auto* historyBox = new QGroupBox(QStringLiteral("Verlauf"));
        auto* historyForm = new QFormLayout(historyBox);
        historyForm->addRow(HistoryEnabled);
        historyForm->addRow(QStringLiteral("stündlich zusammenfassen nach"), HourlyAfterDays);
        historyForm->addRow(QStringLiteral("täglich zusammenfassen nach"), DailyAfterDays);
        // The provider's billing month: the history's months and the volume limits run from it.
        BillingDay = NumberField("BillingDay", TExtraSettings::BillingDayRange);
        BillingDay->setPrefix(QStringLiteral("am "));
        BillingDay->setSuffix(QStringLiteral(". des Monats"));
        historyForm->addRow(QStringLiteral("Abrechnungstag"), BillingDay);
        MetricsEnabled = new QCheckBox(QStringLiteral("Prometheus-Metriken unter /metrics anbieten"));
        MetricsEnabled->setObjectName(QStringLiteral("MetricsEnabled"));
        // Port fields are spin boxes here, unlike the read-only router ports, so only numbers in
        // PortRange can be entered.
        MetricsPort = NumberField("MetricsPort", TExtraSettings::PortRange);
        auto* metricsBox = new QGroupBox(QStringLiteral("Metriken"));
        auto* metricsForm = new QFormLayout(metricsBox);
        metricsForm->addRow(MetricsEnabled);
        metricsForm->addRow(QStringLiteral("Port:"), MetricsPort);
        // The web page: who reaches the port may read, only the login may set limits.
        WebEnabled = new QCheckBox(QStringLiteral("Webseite im Browser anbieten"));
        WebEnabled->setObjectName(QStringLiteral("WebEnabled"));
        WebPort = NumberField("WebPort", TExtraSettings::PortRange);
        WebUser = Field("WebUser");
        WebPassword = Field("WebPassword");
        // The web password is masked while typing; it is stored as plain field text like the
        // others.
        WebPassword->setEchoMode(QLineEdit::Password);
        auto* webBox = new QGroupBox(QStringLiteral("Webseite"));
        auto* webForm = new QFormLayout(webBox);
        webForm->addRow(WebEnabled);
        webForm->addRow(QStringLiteral("Port:"), WebPort);
        webForm->addRow(QStringLiteral("Benutzer:"), WebUser);
        webForm->addRow(QStringLiteral("Passwort:"), WebPassword);
        right->addWidget(historyBox);
        right->addWidget(metricsBox);
        right->addWidget(webBox);
    }
    right->addStretch(1);
    columns->addLayout(right);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(close);
    buttons->addStretch(1);
    buttons->addWidget(save);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(title);
    layout->addLayout(columns);
    layout->addLayout(buttons);
    // The dialog takes the size of its layout and cannot be resized, so it is smaller without the
    // collector groups.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

std::int32_t TFormEinstellungen::ExportIntervalOf(const QString& text)
{
    // For example "90" gives 90, and text that does not parse as such a number gives
    // FallbackExportInterval.
    return ExportIntervalFromText(text.toStdString()).value_or(FallbackExportInterval);
}

void TFormEinstellungen::showEvent(QShowEvent* event)
{
    // Fields are filled before the base class shows the dialog, so stale values never appear.
    FormShow();
    QDialog::showEvent(event);
    // Centres the dialog on its parent after it has its size; without a parent it stays where the
    // system placed it.
    if (parentWidget())
        move(parentWidget()->geometry().center() - rect().center());
}

void TFormEinstellungen::FormShow()
{
    HttpUrl->setText(FromStoreText(Daten.HttpUrl));
    HttpUser->setText(FromStoreText(Daten.HttpUser));
    HttpPassword->setText(FromStoreText(Daten.HttpPassword));
    MySqlHost->setText(FromStoreText(Daten.MySqlHost));
    MySqlUser->setText(FromStoreText(Daten.MySqlUser));
    MySqlPassword->setText(FromStoreText(Daten.MySqlPassword));
    MySqlDatabase->setText(FromStoreText(Daten.MySqlDatabase));
    MySqlPort->setText(FromStoreText(Daten.MySqlPort));
    FlowPort->setText(FromStoreText(Daten.FlowPort));
    MacPort->setText(FromStoreText(Daten.MacPort));
    // The interval is shown as a plain decimal number, the form ExportIntervalOf reads back.
    ExportInterval->setText(QString::number(Daten.ExportInterval));
    ExportEnabled->setChecked(Daten.ExportEnabled);
    Detailed->setChecked(Daten.ExportDetailed);
    // Both radio buttons are set explicitly, so exactly one reflects the stored flag.
    Packed->setChecked(!Daten.ExportDetailed);
    // Brings the enabled state of the database fields in line with the flag just loaded.
    CoolCheckRadioBox1Click();
    if (Collector) {
        const TExtraSettings& extra = Collector->ExtraSettings();
        HistoryEnabled->setChecked(extra.HistoryEnabled);
        HourlyAfterDays->setValue(extra.HourlyAfterDays);
        DailyAfterDays->setValue(extra.DailyAfterDays);
        // Stored values outside a spin box's range are clamped here and would be saved clamped.
        BillingDay->setValue(extra.BillingDay);
        MetricsEnabled->setChecked(extra.MetricsEnabled);
        MetricsPort->setValue(extra.MetricsPort);
        WebEnabled->setChecked(extra.WebEnabled);
        WebPort->setValue(extra.WebPort);
        WebUser->setText(FromStoreText(extra.WebUser));
        WebPassword->setText(FromStoreText(extra.WebPassword));
    }
}

void TFormEinstellungen::CoolCheckRadioBox1Click()
{
    // Switching export off only disables the database fields; their text is still saved.
    const bool on = ExportEnabled->isChecked();
    for (QWidget* control : std::initializer_list<QWidget*>{MySqlHost, MySqlUser, MySqlPassword, MySqlDatabase,
                                                             MySqlPort, ExportInterval, Packed, Detailed})
        control->setEnabled(on);
}

void TFormEinstellungen::CoolBtn2Click()
{
    TConfiguration configuration = Daten;  // what the dialog does not show stays
    configuration.HttpUrl = S(HttpUrl);
    configuration.HttpUser = S(HttpUser);
    configuration.HttpPassword = S(HttpPassword);
    configuration.MySqlHost = S(MySqlHost);
    configuration.MySqlUser = S(MySqlUser);
    configuration.MySqlPassword = S(MySqlPassword);
    configuration.ExportDetailed = Detailed->isChecked();
    // Text that does not parse is saved as FallbackExportInterval, not rejected.
    configuration.ExportInterval = ExportIntervalOf(ExportInterval->text());
    configuration.MySqlDatabase = S(MySqlDatabase);
    configuration.MySqlPort = S(MySqlPort);
    configuration.FlowPort = S(FlowPort);
    configuration.MacPort = S(MacPort);
    configuration.ExportEnabled = ExportEnabled->isChecked();
    // Applied before saving, so the state written already holds the new values.
    Daten.ApplyConfiguration(configuration);
    // Through the collector, so it does not write beside a periodic save under way.
    if (Collector)
        Collector->SaveNow();
    else
        Daten.SaveState();
    if (Collector) {
        // Starts from the collector's current extra settings, so any not shown here keep their
        // values.
        TExtraSettings extra = Collector->ExtraSettings();
        extra.HistoryEnabled = HistoryEnabled->isChecked();
        extra.HourlyAfterDays = HourlyAfterDays->value();
        extra.DailyAfterDays = DailyAfterDays->value();
        extra.BillingDay = BillingDay->value();
        extra.MetricsEnabled = MetricsEnabled->isChecked();
        extra.MetricsPort = MetricsPort->value();
        extra.WebEnabled = WebEnabled->isChecked();
        extra.WebPort = WebPort->value();
        extra.WebUser = S(WebUser);
        extra.WebPassword = S(WebPassword);
        Collector->ApplyExtraSettings(extra);
    }
    // Closes with Accepted only after both the configuration and the extra settings were applied.
    accept();
}
