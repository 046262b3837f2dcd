// The definition of the screen "Produto por Cliente": its controls, captions, record sets and
// fields, grid columns and settings, commands and message table. Behaviour is in
// frm_produto_cliente.cpp.

#include "product_client_screen/frm_produto_cliente.h"

#include "contracts/associacoes.h"
#include "contracts/produto_cliente.h"
#include "display/inscricao.h"
#include "framework/masks.h"

#include <QAction>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace pxr05300 {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("TfrmProdutoCliente", text); }

namespace pc = contracts::produto_cliente;

// How the screen shows one field of a record set; the field itself (name, type, size, place)
// is the contract's.
struct FieldLook {
    const char* name;
    const char* label;  // nullptr: none (the field name serves)
    bool visible;
};

// Declares the fields of `set` as the answer of `loadedFrom` lays them out, each with the look
// given for it; `looks` name the layout's fields in its order. A look that names another field,
// or a field without a look, is a defect of this definition: ds::Error naming the field.
void defineFields(ds::RecordSet& set, const contracts::Method& loadedFrom,
                  std::initializer_list<FieldLook> looks)
{
    const std::vector<ds::FieldDesc> layout = contracts::layout(loadedFrom);
    const FieldLook* look = looks.begin();
    for (const ds::FieldDesc& desc : layout) {
        if (look == looks.end() || !ds::sameName(look->name, desc.name))
            throw ds::Error("Definição de " + set.name() + " não segue a resposta de " + loadedFrom.name
                            + ": campo \"" + (look == looks.end() ? desc.name : std::string(look->name))
                            + "\".");
        ds::Field& field = set.addField(desc);
        if (look->label)
            field.setDisplayLabel(tr(look->label).toStdString());
        field.setVisible(look->visible);
        ++look;
    }
    if (look != looks.end())
        throw ds::Error("Definição de " + set.name() + " não segue a resposta de " + loadedFrom.name
                        + ": campo \"" + look->name + "\".");
}

// Every grid of this screen: titles, resizable columns, column and row lines, tab between
// cells, selection always shown, delete asks first, an untouched new row dropped on exit.
void gridSettings(fw::DBGrid* grid, bool editing, bool cancelOnExit)
{
    grid->setEditing(editing);
    grid->setTitles(true);
    grid->setResizableColumns(true);
    grid->setLines(true);
    grid->setTabsBetweenCells(true);
    grid->setAlwaysShowSelection(true);
    grid->setConfirmDelete(true);
    grid->setCancelOnExit(cancelOnExit);
}

// The pale tooltip background of the system and no border.
void paleGrid(fw::DBGrid* grid)
{
    QPalette pal = grid->palette();
    pal.setColor(QPalette::Base, pal.color(QPalette::ToolTipBase));
    grid->setPalette(pal);
    grid->setFrameShape(QFrame::NoFrame);
}

fw::GridColumn column(const char* field, const char* caption = nullptr, int width = -1, bool readOnly = false)
{
    fw::GridColumn c;
    c.fieldName = QString::fromLatin1(field);
    if (caption)
        c.caption = tr(caption);
    c.width = width;
    c.readOnly = readOnly;
    return c;
}

// The width that shows an inscription column whole: the widest of a formatted CNPJ and CPF
// (the masks of types "J" and "F") and the column's title, in the grid's font, with the cell's
// margins. An inscription of another type shows as stored and may be cut; the column can be
// widened.
int inscricaoWidth(const fw::DBGrid* grid, const QString& title)
{
    const QFontMetrics fm(grid->font());
    int text = fm.horizontalAdvance(title);
    const std::pair<const char*, int> types[] = {{"J", 14}, {"F", 11}};  // type, digits
    for (const auto& [type, digits] : types) {
        const QString sample =
            display::FormatInscricao(QString(digits, QLatin1Char('0')), QString::fromLatin1(type));
        text = std::max(text, fm.horizontalAdvance(sample));
    }
    return text + 8;
}

// The transparent colour of the glyphs (olive, 0x8080 in the platform's BGR form).
const QColor kGlyphTransparent(128, 128, 0);

// `picture` (drawn antialiased on a transparent ground) on the olive key: a pixel at least half
// covered takes the picture's own colour, any other the key, so that no blend of the picture
// and the key (which would not count as transparent) is left at the edges.
QPixmap onGlyphKey(const QImage& picture)
{
    QImage out(picture.size(), QImage::Format_RGB32);
    const QImage argb = picture.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        for (int x = 0; x < argb.width(); ++x) {
            const QRgb p = argb.pixel(x, y);
            out.setPixel(x, y,
                         qAlpha(p) >= 128 ? qRgb(qRed(p), qGreen(p), qBlue(p)) : kGlyphTransparent.rgb());
        }
    }
    return QPixmap::fromImage(out);
}

QImage transparentCanvas(int size)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
}

// imgAlerta: a yellow warning triangle with a dark exclamation mark, black outline and shadow,
// drawn pixel-sharp as a 16-colour picture (no blend of fill and outline).
QPixmap drawAlerta()
{
    QImage image = transparentCanvas(16);
    {
        QPainter p(&image);
        auto triangle = [](double dx, double dy) {
            QPainterPath tri;
            tri.moveTo(7.5 + dx, 1 + dy);
            tri.lineTo(14.5 + dx, 13.5 + dy);
            tri.lineTo(0.5 + dx, 13.5 + dy);
            tri.closeSubpath();
            return tri;
        };
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(64, 64, 64));
        p.drawPath(triangle(1, 1.5));  // shadow
        p.setPen(QPen(Qt::black, 1));
        p.setBrush(QColor(255, 220, 0));
        p.drawPath(triangle(0, 0));
        p.setPen(QPen(QColor(40, 30, 0), 2));
        p.drawLine(QPointF(7.5, 5), QPointF(7.5, 9));
        p.drawPoint(QPointF(7.5, 11.5));
    }
    return onGlyphKey(image);
}

// imgNone: a green ball with a white highlight inside a grey ring.
QPixmap drawNone()
{
    QImage image = transparentCanvas(17);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(128, 128, 128), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(8.5, 8.5), 7.5, 7.5);  // ring
        QRadialGradient ball(QPointF(7, 7), 6.5);
        ball.setColorAt(0, QColor(60, 230, 60));
        ball.setColorAt(1, QColor(0, 140, 0));
        p.setPen(Qt::NoPen);
        p.setBrush(ball);
        p.drawEllipse(QPointF(8.5, 8.5), 5.5, 5.5);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(6.5, 6.5), 1.6, 1.6);  // highlight
    }
    return onGlyphKey(image);
}

// Two glyphs side by side: a funnel for the enabled state, a grey one for the disabled.
QPixmap drawFiltroGlyph()
{
    QPixmap pm(32, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 2; ++i) {
        const double x = i * 16;
        QPainterPath funnel;
        funnel.moveTo(x + 1.5, 2.5);
        funnel.lineTo(x + 14.5, 2.5);
        funnel.lineTo(x + 9.5, 8.5);
        funnel.lineTo(x + 9.5, 14);
        funnel.lineTo(x + 6.5, 12.5);
        funnel.lineTo(x + 6.5, 8.5);
        funnel.closeSubpath();
        p.setPen(QPen(i == 0 ? QColor(0, 60, 120) : QColor(128, 128, 128), 1));
        p.setBrush(i == 0 ? QColor(70, 140, 220) : QColor(200, 200, 200));
        p.drawPath(funnel);
    }
    return pm;
}

}  // namespace

namespace produto_cliente {

QStringList messageLines()
{
    return {
        tr("Excl|Confirma exclusão?"),
        tr("Resp|Responsável"),
        tr("Clie_nc|Não há cliente cadastrado."),
        tr("CliProduto_deve|Inscrição deve ser informada."),
        tr("CLIEProduto_JC|Cliente já cadastrado para o produto informado."),
        tr("CLIProduto_NC|Cliente não cadastrado para operador informado."),
        tr("Responsavel|Responsável"),
        tr("Cliente|Cliente"),
        tr("PRODUTO_DINF|Produto deve ser informado."),
        tr("Produto|Produto"),
        tr("Prod_nc|Não há produto cadastrado."),
        tr("ProdClie_JCAD|Produto já cadastrado para o cliente informado."),
        tr("PRODUTO_NCAD|Produto não cadastrado."),
    };
}

QStringList pesqClienteSql()
{
    return {
        QStringLiteral("SELECT "),
        QStringLiteral("   CDCLIENTE,"),
        QStringLiteral("   NMFANTCLIE,"),
        QStringLiteral("   NRINSJURCLIE,"),
        QStringLiteral("   IDTPIJURCLIE"),
        QStringLiteral("FROM "),
        QStringLiteral("   CLIENTE"),
        QStringLiteral("WHERE"),
        QStringLiteral("   IDCLIEATIV <> 'N' AND"),
        QStringLiteral("   ((NRINSJURCLIE =:P_NRINSJURCLIE) OR"),
        QStringLiteral("   (:P_TNRINSJURCLIE = 'T'))"),
        QStringLiteral("ORDER BY "),
        QStringLiteral("   NMFANTCLIE"),
    };
}

}  // namespace produto_cliente

void TfrmProdutoCliente::defineScreen()
{
    // --- Screen
    setObjectName(QStringLiteral("frmProdutoCliente"));
    setWindowTitle(tr(produto_cliente::Caption));
    setGeometry(239, 148, 737, 487);
    lblCodTela->setText(QString::fromLatin1(produto_cliente::ScreenCode));
    msgPadrao.setLines(produto_cliente::messageLines());

    // --- Record sets
    // Each set's fields are the answer layout of the method it is loaded from.
    defineFields(cdsSeeClient, pc::GetAplicaFiltro,
                 {
                     {"NRINSJURCLIE", "Inscrição", true},
                     {"CDCLIENTE", nullptr, false},
                     {"NMFANTCLIE", "Nome Fantasia", true},
                     {"IDTPIJURCLIE", nullptr, false},
                     {"IDPOSSUI", "Possui produto", false},  // the title of its column in an export
                 });
    display::attachInscricaoDisplay(cdsSeeClient);  // cdsSeeClientNRINSJURCLIEGetText
    defineFields(cdsSeeProduto, pc::GetProduto,
                 {
                     {"CDARVPROD", "Codigo", true},
                     {"NMPRODUTO", "Nome", true},
                     {"CDPRODUTO", "cdproduto", false},
                 });
    cdsSeeProduto.fieldByName("NMPRODUTO").setDisplayWidth(50);
    defineFields(cdsProdutoClie, pc::GetProdutoClie,
                 {
                     {"CDARVPROD", "Codigo", true},
                     {"NMPRODUTO", "Nome", true},
                     {"CDPRODUTO", nullptr, false},
                     {"CDCLIENTE", nullptr, false},
                 });
    defineFields(cdsCliProduto, pc::GetCliProduto,
                 {
                     {"CDPRODUTO", nullptr, false},
                     {"CDCLIENTE", nullptr, false},
                     {"NRINSJURCLIE", "Inscrição", true},
                     {"NMFANTCLIE", "Nome Fantasia", true},
                     {"IDTPIJURCLIE", nullptr, false},
                 });
    // The stored mask, replaced when the screen is created.
    cdsCliProduto.fieldByName("NRINSJURCLIE").setEditMask("!99999999999999;1; ");
    display::attachInscricaoDisplay(cdsCliProduto);  // cdsCliProdutoNRINSJURCLIEGetText
    defineFields(cdsPesqProduto, pc::GetPesqProduto,
                 {
                     {"CDARVPROD", "Código", true},
                     {"CDPRODUTO", "Código", false},
                     {"NMPRODUTO", "Nome", true},
                 });
    defineFields(cdsVCdCliProduto, pc::GetVCdCliProduto,
                 {
                     {"CDCLIENTE", "Código", true},
                 });

    // Active clients, all ("T") or those of one inscription; read-only, closed at start.
    qryPesqCliente.SQL = produto_cliente::pesqClienteSql();
    qryPesqCliente.AddField("NRINSJURCLIE", 20, tr("Inscrição").toStdString(), true);
    qryPesqCliente.AddField("CDCLIENTE", 21, tr("Código").toStdString(), false, true);
    qryPesqCliente.AddField("NMFANTCLIE", 50, tr("Nome").toStdString(), true);
    qryPesqCliente.AddField("IDTPIJURCLIE", 1, {}, false);
    qryPesqCliente.ParamByName(QStringLiteral("P_NRINSJURCLIE"));
    qryPesqCliente.ParamByName(QStringLiteral("P_TNRINSJURCLIE"));

    // --- Data sources
    dtsSeeClient.setDataSet(&cdsSeeClient);
    dtsSeeProduto.setDataSet(&cdsSeeProduto);
    dtsProdutoClie.setDataSet(&cdsProdutoClie);
    dtsCliProduto.setDataSet(&cdsCliProduto);
    dtsPesqProduto.setDataSet(&cdsPesqProduto);
    dtsPesqCliente.setDataSet(&qryPesqCliente.Query());

    // --- Connection
    netProdutoCliente.ServerName = QString::fromLatin1(pc::ObjectName);
    netProdutoCliente.ThrowException = false;
    netAssociacoes.ServerName = QString::fromLatin1(contracts::associacoes::ObjectName);

    // --- Toolbar: the filter button after the record commands, before print, help and close
    sbtFiltro = new fw::TButtonFlat(panMenu);
    sbtFiltro->setObjectName(QStringLiteral("sbtFiltro"));
    sbtFiltro->setGlyph(drawFiltroGlyph(), 2);
    sbtFiltro->setFixedSize(21, 21);
    sbtFiltro->setHint(tr("Filtrar"));
    sbtFiltro->setAccessibleName(tr("Filtrar"));
    sbtFiltro->setEnabled(false);
    panMenuLayout->insertWidget(panMenuLayout->indexOf(sbtVerificar) + 1, sbtFiltro);

    m_glyphAlerta = drawAlerta();
    m_glyphNone = drawNone();
    imgAlerta = new QLabel(panMenu);
    imgAlerta->setObjectName(QStringLiteral("imgAlerta"));
    imgAlerta->setFixedSize(16, 16);
    imgAlerta->setPixmap(m_glyphAlerta);
    imgAlerta->hide();
    imgNone = new QLabel(panMenu);
    imgNone->setObjectName(QStringLiteral("imgNone"));
    imgNone->setFixedSize(17, 17);
    imgNone->setPixmap(m_glyphNone);
    imgNone->hide();

    // The print command is off on this screen.
    sbtImprimir->setEnabled(false);
    mnuListagem->setEnabled(false);
    mnuConfigImpressora->setEnabled(false);

    // --- Menus: the two views first in mnuOperacao, then a separator; the filter command last
    // in mnuManutencao
    QAction* firstOperacao = mnuOperacao->actions().value(0);
    mnuProdClie = new QAction(tr("Produto por Cliente"), mnuOperacao);
    mnuProdClie->setObjectName(QStringLiteral("mnuProdClie"));
    mnuProdClie->setCheckable(true);
    mnuProdClie->setChecked(true);
    mnuClieProd = new QAction(tr("Cliente por Produto"), mnuOperacao);
    mnuClieProd->setObjectName(QStringLiteral("mnuClieProd"));
    mnuClieProd->setCheckable(true);
    mnuLinha1 = new QAction(mnuOperacao);
    mnuLinha1->setObjectName(QStringLiteral("mnuLinha1"));
    mnuLinha1->setSeparator(true);
    mnuOperacao->insertActions(firstOperacao, {mnuProdClie, mnuClieProd, mnuLinha1});

    N1 = mnuManutencao->addSeparator();
    N1->setObjectName(QStringLiteral("N1"));
    mnuFiltrar = mnuManutencao->addAction(tr("Filtrar"));
    mnuFiltrar->setObjectName(QStringLiteral("mnuFiltrar"));
    mnuFiltrar->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    mnuFiltrar->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    mnuFiltrar->setEnabled(false);
    addAction(mnuFiltrar);  // the shortcut works while the focus is anywhere in the screen
    mnuHistorico = mnuManutencao->addAction(tr("Histórico"));
    mnuHistorico->setObjectName(QStringLiteral("mnuHistorico"));
    mnuHistorico->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
    mnuHistorico->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(mnuHistorico);

    // --- Page 1 "Produto por Cliente": client grid | splitter | the client's products
    tshPadrao->setCaption(tr("Produto por Cliente"));
    auto* page1 = static_cast<QVBoxLayout*>(tshPadrao->layout());
    page1->removeWidget(dbgPadrao);
    Splitter1 = new QSplitter(Qt::Horizontal, tshPadrao);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    Splitter1->setHandleWidth(4);
    Splitter1->setChildrenCollapsible(false);
    dbgPadrao->setParent(Splitter1);
    Splitter1->addWidget(dbgPadrao);
    dbgProdutoClie = new fw::DBGrid(Splitter1);
    dbgProdutoClie->setObjectName(QStringLiteral("dbgProdutoClie"));
    Splitter1->addWidget(dbgProdutoClie);
    Splitter1->setStretchFactor(0, 0);
    Splitter1->setStretchFactor(1, 1);
    Splitter1->setSizes({320, 417});
    page1->addWidget(Splitter1);
    lblClientes = new QLabel(tshPadrao);
    lblClientes->setObjectName(QStringLiteral("lblClientes"));
    lblClientes->hide();  // shown once the client list is loaded
    page1->addWidget(lblClientes);
    lblAlteracoesClie = new QLabel(tshPadrao);
    lblAlteracoesClie->setObjectName(QStringLiteral("lblAlteracoesClie"));
    lblAlteracoesClie->hide();  // shown while it has something to say
    page1->addWidget(lblAlteracoesClie);

    dbgPadrao->setAccessibleName(tr("Clientes"));
    dbgPadrao->setDataSource(&dtsSeeClient);
    gridSettings(dbgPadrao, false, true);
    {
        fw::GridColumn possui = column("IDPOSSUI", "4", 18);
        possui.titleBlank = true;  // a symbol caption in the button-face colour: shows blank
        // Drawn as a mark over the code of an owning client: exported as what the mark means.
        possui.exportText = [sim = tr("Sim").toStdString(), nao = tr("Não").toStdString()](
                                std::string_view code) { return code.empty() ? nao : sim; };
        dbgPadrao->setColumns({column("NRINSJURCLIE", nullptr, inscricaoWidth(dbgPadrao, tr("Inscrição"))),
                               column("NMFANTCLIE", "Nome Fanstasia", 152), possui});
    }
    dbgProdutoClie->setAccessibleName(tr("Produtos do cliente"));
    dbgProdutoClie->setDataSource(&dtsProdutoClie);
    gridSettings(dbgProdutoClie, true, true);
    paleGrid(dbgProdutoClie);
    dbgProdutoClie->setColumns({column("CDARVPROD"), column("NMPRODUTO", nullptr, 197, true)});

    // --- Page 2 "Cliente por Produto": Panel1 holds the product grid | splitter | ScrollBox1
    // with the product's clients
    tshCliProduto = new fw::TTabSheet(pgcPadrao, tr("Cliente por Produto"));
    tshCliProduto->setObjectName(QStringLiteral("tshCliProduto"));
    tshCliProduto->setImageIndex(1);
    auto* page2 = new QVBoxLayout(tshCliProduto);
    page2->setContentsMargins(0, 0, 0, 0);
    Panel1 = new QFrame(tshCliProduto);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    auto* panelLayout = new QHBoxLayout(Panel1);
    panelLayout->setContentsMargins(1, 1, 1, 1);
    Splitter2 = new QSplitter(Qt::Horizontal, Panel1);
    Splitter2->setObjectName(QStringLiteral("Splitter2"));
    Splitter2->setHandleWidth(3);
    Splitter2->setChildrenCollapsible(false);
    dbgSeeProduto = new fw::DBGrid(Splitter2);
    dbgSeeProduto->setObjectName(QStringLiteral("dbgSeeProduto"));
    Splitter2->addWidget(dbgSeeProduto);
    ScrollBox1 = new QScrollArea(Splitter2);
    ScrollBox1->setObjectName(QStringLiteral("ScrollBox1"));
    ScrollBox1->setWidgetResizable(true);
    ScrollBox1->setFrameShape(QFrame::NoFrame);
    dbgCliProduto = new fw::DBGrid;
    dbgCliProduto->setObjectName(QStringLiteral("dbgCliProduto"));
    ScrollBox1->setWidget(dbgCliProduto);
    Splitter2->addWidget(ScrollBox1);
    Splitter2->setStretchFactor(0, 0);
    Splitter2->setStretchFactor(1, 1);
    Splitter2->setSizes({321, 416});
    panelLayout->addWidget(Splitter2);
    page2->addWidget(Panel1);
    lblAlteracoesProd = new QLabel(tshCliProduto);
    lblAlteracoesProd->setObjectName(QStringLiteral("lblAlteracoesProd"));
    lblAlteracoesProd->hide();
    page2->addWidget(lblAlteracoesProd);

    dbgSeeProduto->setAccessibleName(tr("Produtos"));
    dbgSeeProduto->setDataSource(&dtsSeeProduto);
    gridSettings(dbgSeeProduto, false, false);
    paleGrid(dbgSeeProduto);
    dbgSeeProduto->setColumns({column("CDARVPROD", nullptr, 114), column("NMPRODUTO", nullptr, 172)});
    dbgCliProduto->setAccessibleName(tr("Clientes do produto"));
    dbgCliProduto->setDataSource(&dtsCliProduto);
    gridSettings(dbgCliProduto, true, true);
    paleGrid(dbgCliProduto);
    dbgCliProduto->setColumns(
        {column("NRINSJURCLIE", nullptr, inscricaoWidth(dbgCliProduto, tr("Inscrição"))),
         column("NMFANTCLIE", nullptr, 187, true)});

    defineBulk();
    pgcPadrao->SetActivePage(tshPadrao);
}

void TfrmProdutoCliente::defineBulk()
{
    netAssociacoes.ServerName = QString::fromLatin1(contracts::associacoes::ObjectName);
    netAssociacoes.ThrowException = false;

    N2 = mnuManutencao->addSeparator();
    N2->setObjectName(QStringLiteral("N2"));
    auto command = [this](QAction*& action, const char* name, const QString& text) {
        action = mnuManutencao->addAction(text);
        action->setObjectName(QLatin1String(name));
        action->setEnabled(false);
    };
    command(mnuColar, "mnuColar", tr("Colar códigos"));
    command(mnuAdicionarFiltrados, "mnuAdicionarFiltrados", tr("Adicionar a todos os clientes filtrados"));
    command(mnuCopiarProdutos, "mnuCopiarProdutos", tr("Copiar produtos para…"));
    command(mnuDesfazer, "mnuDesfazer", tr("Desfazer"));

    dbgProdutoClie->setMultiSelect(true);
    dbgCliProduto->setMultiSelect(true);

    // The undo strip: what the last change did, and its command.
    panDesfazer = new QFrame(this);
    panDesfazer->setObjectName(QStringLiteral("panDesfazer"));
    panDesfazer->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    auto* strip = new QHBoxLayout(panDesfazer);
    strip->setContentsMargins(4, 1, 4, 1);
    lblDesfazer = new QLabel(panDesfazer);
    lblDesfazer->setObjectName(QStringLiteral("lblDesfazer"));
    strip->addWidget(lblDesfazer, 1);
    btnDesfazer = new QPushButton(tr("Desfazer"), panDesfazer);
    btnDesfazer->setObjectName(QStringLiteral("btnDesfazer"));
    btnDesfazer->setFocusPolicy(Qt::NoFocus);  // the focus stays in the list it undoes for
    btnDesfazer->setEnabled(false);
    strip->addWidget(btnDesfazer);
    static_cast<QVBoxLayout*>(layout())->addWidget(panDesfazer);
}

}  // namespace pxr05300
