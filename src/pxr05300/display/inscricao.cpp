/*
 * Shows a client inscription punctuated for its type: a set's field gets a handler that reads
 * number and type from one row and formats them, while an editor receives the stored digits.
 */
#include "display/inscricao.h"

#include "framework/masks.h"

namespace pxr05300::display {

QString FormatInscricao(const QString& number, const QString& type)
{
    return fw::FormatMaskText(fw::PictPess(type), number);
}

void InscricaoGetText(ds::Field& field, std::string& text, bool displayText)
{
    const std::string stored = field.asString();
    if (!displayText) {
        text = stored;
        return;
    }
    // A set without this column gives the empty type.
    const ds::Field* type = field.dataSet().findField("IDTPIJURCLIE");
    const QString tipo = type ? QString::fromStdString(type->asString()) : QString();
    text = FormatInscricao(QString::fromStdString(stored), tipo).toStdString();
}

void attachInscricaoDisplay(ds::RecordSet& set)
{
    set.fieldByName("NRINSJURCLIE").setOnGetText(InscricaoGetText);
}

}  // namespace pxr05300::display
