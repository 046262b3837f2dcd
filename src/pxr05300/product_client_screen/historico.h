#pragma once
// The history of a client's or a product's associations as the screen shows it: one line per
// journal row of a HistoricoCliente / HistoricoProduto answer, newest first, and the modal
// dialog "Histórico" that lists them.

#include "dataset/table.h"

#include <QString>
#include <QStringList>

class QWidget;

namespace pxr05300 {

// Whose history an answer is: a client's lines name the product, a product's the client.
enum class HistoricoDe { Cliente, Produto };

// One line per row of `answer` (HistoricoLayout), in its order:
//   "100 Parafuso: adicionado por maria em 18/12/2026 14:02"
// the time in local time; "por maria (não verificado)" for a user the server could not check,
// "por usuário não identificado" for none; " em lote" / " ao desfazer" after the verb for a bulk
// change or an undo; a product or client that no longer exists shown by its code with
// "(excluído)". Without rows, the one line "Nenhuma alteração registrada.".
QStringList historicoLines(const ds::Table& answer, HistoricoDe de);

// Shows the lines in a modal dialog over `parent` titled "Histórico - <whose>", closed by
// "Fechar" or Esc.
void showHistorico(QWidget* parent, const QString& whose, const QStringList& lines);

}  // namespace pxr05300
