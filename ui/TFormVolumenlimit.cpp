/*
 * A dialog that sets or removes one device's traffic limit per billing period, entered as an
 * amount in MB or GB. SetDevice fills in the device's current limit and enables "Limit entfernen"
 * only when a limit exists. SetPeriodUse shows the billing period and the use so far. After the
 * dialog is accepted, Octets gives the result: 0 when the limit was removed, else the amount times
 * the unit, rounded to whole octets. Unit index 0 means MB and 1 means GB, and both SetDevice and
 * Octets rely on that order.
 */
#include "TFormVolumenlimit.h"

#include "LimitTexts.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

TFormVolumenlimit::TFormVolumenlimit(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FormVolumenlimit"));
    setWindowTitle(QStringLiteral("Volumenlimit"));
    Device = new QLabel(this);
    Device->setObjectName(QStringLiteral("LimitDevice"));
    Use = new QLabel(this);
    Use->setObjectName(QStringLiteral("LimitUse"));
    Period = new QLabel(this);
    Period->setObjectName(QStringLiteral("LimitPeriod"));
    Amount = new QDoubleSpinBox(this);
    Amount->setObjectName(QStringLiteral("LimitValue"));
    // Zero cannot be entered, so the only way to reach 0 is the remove button; the smallest limit
    // is 0.001 of the chosen unit.
    Amount->setRange(0.001, 1'000'000);
    Amount->setDecimals(3);
    Amount->setValue(1);
    Units = new QComboBox(this);
    Units->setObjectName(QStringLiteral("LimitUnit"));
    Units->addItem(QStringLiteral("MB"));
    Units->addItem(QStringLiteral("GB"));
    // GB is chosen to start with, for the default amount of 1.
    Units->setCurrentIndex(1);
    Ok = new QPushButton(QStringLiteral("OK"), this);
    Ok->setDefault(true);
    Remove = new QPushButton(QStringLiteral("Limit entfernen"), this);
    auto* cancel = new QPushButton(QStringLiteral("Abbrechen"), this);
    connect(Ok, &QPushButton::clicked, this, [this] {
        // The flag is set before accept, so Octets read after the dialog closes tells OK apart
        // from removal.
        Removed = false;
        accept();
    });
    connect(Remove, &QPushButton::clicked, this, [this] {
        Removed = true;
        accept();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* value = new QHBoxLayout;
    value->addWidget(new QLabel(QStringLiteral("Limit je Abrechnungszeitraum:"), this));
    value->addWidget(Amount, 1);
    value->addWidget(Units);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(Remove);
    buttons->addStretch(1);
    buttons->addWidget(Ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Device);
    layout->addWidget(Period);
    layout->addWidget(Use);
    layout->addLayout(value);
    layout->addLayout(buttons);
}

void TFormVolumenlimit::SetDevice(const QString& device, std::int64_t octets)
{
    Device->setText(QStringLiteral("Gerät: ") + device);
    Remove->setEnabled(octets > 0);
    // Resetting the flag keeps an earlier removal from carrying over to the next device.
    Removed = false;
    // With no limit, the amount and unit keep whatever values they last held.
    if (octets <= 0)
        return;
    // GB when the limit is a whole number of them, MB otherwise.
    const bool inGB = octets % GB == 0;
    Units->setCurrentIndex(inGB ? 1 : 0);
    Amount->setValue(static_cast<double>(octets) / static_cast<double>(inGB ? GB : MB));
}

void TFormVolumenlimit::SetPeriodUse(std::optional<std::int64_t> use, const TBillingPeriod& period)
{
    Period->setText(QStringLiteral("Abrechnungszeitraum: ") + ::PeriodText(period));
    Use->setText(QStringLiteral("Verbraucht in diesem Zeitraum: ")
                 + (use ? ::UseText(*use) : QStringLiteral("nicht bekannt (ohne Verlauf)")));
}

QString TFormVolumenlimit::DeviceText() const
{
    return Device->text();
}

QString TFormVolumenlimit::UseText() const
{
    return Use->text();
}

QString TFormVolumenlimit::PeriodText() const
{
    return Period->text();
}

std::int64_t TFormVolumenlimit::Octets() const
{
    // A removal yields 0 whatever the amount field holds.
    if (Removed)
        return 0;
    const double unit = static_cast<double>(Units->currentIndex() == 1 ? GB : MB);
    // llround rounds to the nearest octet, because amount times unit is rarely a whole number in
    // floating point.
    return static_cast<std::int64_t>(std::llround(Amount->value() * unit));
}
