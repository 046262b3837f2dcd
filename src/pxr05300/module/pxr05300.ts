<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="pt_BR" sourcelanguage="pt_BR">
<context>
    <name>TfrmProdutoCliente</name>
    <message>
        <source>Excl|Confirma exclusão?</source>
        <translation>Excl|Confirma exclusão?</translation>
    </message>
    <message>
        <source>Resp|Responsável</source>
        <translation>Resp|Responsável</translation>
    </message>
    <message>
        <source>Clie_nc|Não há cliente cadastrado.</source>
        <translation>Clie_nc|Não há cliente cadastrado.</translation>
    </message>
    <message>
        <source>CliProduto_deve|Inscrição deve ser informada.</source>
        <translation>CliProduto_deve|Inscrição deve ser informada.</translation>
    </message>
    <message>
        <source>CLIEProduto_JC|Cliente já cadastrado para o produto informado.</source>
        <translation>CLIEProduto_JC|Cliente já cadastrado para o produto informado.</translation>
    </message>
    <message>
        <source>CLIProduto_NC|Cliente não cadastrado para operador informado.</source>
        <translation>CLIProduto_NC|Cliente não cadastrado para operador informado.</translation>
    </message>
    <message>
        <source>Responsavel|Responsável</source>
        <translation>Responsavel|Responsável</translation>
    </message>
    <message>
        <source>Cliente|Cliente</source>
        <translation>Cliente|Cliente</translation>
    </message>
    <message>
        <source>PRODUTO_DINF|Produto deve ser informado.</source>
        <translation>PRODUTO_DINF|Produto deve ser informado.</translation>
    </message>
    <message>
        <source>Produto|Produto</source>
        <translation>Produto|Produto</translation>
    </message>
    <message>
        <source>Prod_nc|Não há produto cadastrado.</source>
        <translation>Prod_nc|Não há produto cadastrado.</translation>
    </message>
    <message>
        <source>ProdClie_JCAD|Produto já cadastrado para o cliente informado.</source>
        <translation>ProdClie_JCAD|Produto já cadastrado para o cliente informado.</translation>
    </message>
    <message>
        <source>PRODUTO_NCAD|Produto não cadastrado.</source>
        <translation>PRODUTO_NCAD|Produto não cadastrado.</translation>
    </message>
    <message>
        <source>Inscrição</source>
        <translation>Inscrição</translation>
    </message>
    <message>
        <source>Código</source>
        <translation>Código</translation>
    </message>
    <message>
        <source>Nome</source>
        <translation>Nome</translation>
    </message>
    <message>
        <source>Filtrar</source>
        <translation>Filtrar</translation>
    </message>
    <message>
        <source>Produto por Cliente</source>
        <translation>Produto por Cliente</translation>
    </message>
    <message>
        <source>Cliente por Produto</source>
        <translation>Cliente por Produto</translation>
    </message>
    <message>
        <source>inscrição</source>
        <translation>inscrição</translation>
    </message>
    <message>
        <source>código de produto</source>
        <translation>código de produto</translation>
    </message>
    <message>
        <source>4</source>
        <translation>4</translation>
    </message>
    <message>
        <source>Nome Fanstasia</source>
        <translation>Nome Fanstasia</translation>
    </message>
    <message>
        <source>Nome Fantasia</source>
        <translation>Nome Fantasia</translation>
    </message>
    <message>
        <source>Histórico</source>
        <translation>Histórico</translation>
    </message>
    <message>
        <source>Possui produto</source>
        <translation>Possui produto</translation>
    </message>
    <message>
        <source>Codigo</source>
        <translation>Codigo</translation>
    </message>
    <message>
        <source>cdproduto</source>
        <translation>cdproduto</translation>
    </message>
    <message>
        <source>Colar códigos</source>
        <translation>Colar códigos</translation>
    </message>
    <message>
        <source>Adicionar a todos os clientes filtrados</source>
        <translation>Adicionar a todos os clientes filtrados</translation>
    </message>
    <message>
        <source>Copiar produtos para…</source>
        <translation>Copiar produtos para…</translation>
    </message>
    <message>
        <source>Desfazer</source>
        <translation>Desfazer</translation>
    </message>
    <message>
        <source>%1: %2; o limite é %3 por operação. Nada foi gravado.</source>
        <translation>%1: %2; o limite é %3 por operação. Nada foi gravado.</translation>
    </message>
    <message>
        <source>Última alteração: %1.</source>
        <translation>Última alteração: %1.</translation>
    </message>
    <message>
        <source>Confirma a exclusão das %1 associações selecionadas?</source>
        <translation>Confirma a exclusão das %1 associações selecionadas?</translation>
    </message>
    <message>
        <source>Desfeito: %1.</source>
        <translation>Desfeito: %1.</translation>
    </message>
    <message>
        <source> (marcas não atualizadas: %1)</source>
        <translation> (marcas não atualizadas: %1)</translation>
    </message>
    <message>
        <source>A área de transferência não tem códigos para colar.</source>
        <translation>A área de transferência não tem códigos para colar.</translation>
    </message>
    <message>
        <source>Linhas coladas</source>
        <translation>Linhas coladas</translation>
    </message>
    <message>
        <source>Produtos para o cliente %1</source>
        <translation>Produtos para o cliente %1</translation>
    </message>
    <message>
        <source>Clientes para o produto %1 - %2</source>
        <translation>Clientes para o produto %1 - %2</translation>
    </message>
    <message>
        <source>Clientes filtrados</source>
        <translation>Clientes filtrados</translation>
    </message>
    <message>
        <source>O cliente filtrado já possui o produto %1.</source>
        <translation>O cliente filtrado já possui o produto %1.</translation>
    </message>
    <message>
        <source>Os %1 clientes filtrados já possuem o produto %2.</source>
        <translation>Os %1 clientes filtrados já possuem o produto %2.</translation>
    </message>
    <message>
        <source>Adicionar o produto %1 a todos os clientes filtrados?

%2 de %3 clientes passarão a ter o produto; %4 já o possuem e ficam como estão.</source>
        <translation>Adicionar o produto %1 a todos os clientes filtrados?

%2 de %3 clientes passarão a ter o produto; %4 já o possuem e ficam como estão.</translation>
    </message>
    <message>
        <source>Copiar %1 de %2 para os clientes marcados:</source>
        <translation>Copiar %1 de %2 para os clientes marcados:</translation>
    </message>
    <message>
        <source>o produto</source>
        <translation>o produto</translation>
    </message>
    <message>
        <source>os %1 produtos</source>
        <translation>os %1 produtos</translation>
    </message>
    <message>
        <source>Associações a copiar</source>
        <translation>Associações a copiar</translation>
    </message>
    <message>
        <source>Sim</source>
        <translation>Sim</translation>
    </message>
    <message>
        <source>Não</source>
        <translation>Não</translation>
    </message>
    <message>
        <source>Nada foi copiado: os clientes marcados já possuem esses produtos.</source>
        <translation>Nada foi copiado: os clientes marcados já possuem esses produtos.</translation>
    </message>
</context>
<context>
    <name>fw::TfrmPadraoGrid</name>
    <message>
        <source>1 linha</source>
        <translation>1 linha</translation>
    </message>
    <message>
        <source>%1 linhas</source>
        <translation>%1 linhas</translation>
    </message>
    <message>
        <source>Lista exportada: %1 em %2.</source>
        <translation>Lista exportada: %1 em %2.</translation>
    </message>
</context>
<context>
    <name>TfrmFilProdClie</name>
    <message>
        <source>Clientes:</source>
        <translation>Clientes:</translation>
    </message>
    <message>
        <source>com produtos</source>
        <translation>com produtos</translation>
    </message>
    <message>
        <source>sem produtos</source>
        <translation>sem produtos</translation>
    </message>
    <message>
        <source>todos</source>
        <translation>todos</translation>
    </message>
    <message>
        <source>Filtro de Produto por Cliente</source>
        <translation>Filtro de Produto por Cliente</translation>
    </message>
    <message>
        <source>Cliente</source>
        <translation>Cliente</translation>
    </message>
    <message>
        <source>País</source>
        <translation>País</translation>
    </message>
    <message>
        <source>Estado</source>
        <translation>Estado</translation>
    </message>
    <message>
        <source>Município</source>
        <translation>Município</translation>
    </message>
    <message>
        <source>Operador Responsável</source>
        <translation>Operador Responsável</translation>
    </message>
    <message>
        <source>Ramo de Atividade</source>
        <translation>Ramo de Atividade</translation>
    </message>
    <message>
        <source>Segmento de Mercado</source>
        <translation>Segmento de Mercado</translation>
    </message>
    <message>
        <source>Origem</source>
        <translation>Origem</translation>
    </message>
    <message>
        <source>Qualificação</source>
        <translation>Qualificação</translation>
    </message>
    <message>
        <source>Todos</source>
        <translation>Todos</translation>
    </message>
    <message>
        <source>Todas</source>
        <translation>Todas</translation>
    </message>
    <message>
        <source>pais|País</source>
        <translation>pais|País</translation>
    </message>
    <message>
        <source>estado|Estado</source>
        <translation>estado|Estado</translation>
    </message>
    <message>
        <source>qualifica|Qualificação</source>
        <translation>qualifica|Qualificação</translation>
    </message>
    <message>
        <source>ramo|Ramo de Atividade.</source>
        <translation>ramo|Ramo de Atividade.</translation>
    </message>
    <message>
        <source>Segmen|Segmento de Mercado</source>
        <translation>Segmen|Segmento de Mercado</translation>
    </message>
    <message>
        <source>Cli_inf|Cliente deve ser informado</source>
        <translation>Cli_inf|Cliente deve ser informado</translation>
    </message>
    <message>
        <source>pais_inf|País deve ser informado</source>
        <translation>pais_inf|País deve ser informado</translation>
    </message>
    <message>
        <source>esta_inf|Estado deve ser informado</source>
        <translation>esta_inf|Estado deve ser informado</translation>
    </message>
    <message>
        <source>qua_inf|Qualificação deve ser informada</source>
        <translation>qua_inf|Qualificação deve ser informada</translation>
    </message>
    <message>
        <source>Cliente|Cliente</source>
        <translation>Cliente|Cliente</translation>
    </message>
    <message>
        <source>ramo_inf|Ramo de Atividade deve ser informado</source>
        <translation>ramo_inf|Ramo de Atividade deve ser informado</translation>
    </message>
    <message>
        <source>seg_inf|Segmento de mercado deve ser informado</source>
        <translation>seg_inf|Segmento de mercado deve ser informado</translation>
    </message>
    <message>
        <source>ORI|Origem</source>
        <translation>ORI|Origem</translation>
    </message>
    <message>
        <source>ori_inf|Origem deve ser informada</source>
        <translation>ori_inf|Origem deve ser informada</translation>
    </message>
    <message>
        <source>Municipio|Município</source>
        <translation>Municipio|Município</translation>
    </message>
    <message>
        <source>NAO_HA_ESTADO|Não há estado cadastrado para o país informado.</source>
        <translation>NAO_HA_ESTADO|Não há estado cadastrado para o país informado.</translation>
    </message>
    <message>
        <source>NAO_HA_Mun|Não há município cadastrado para o estado informado.</source>
        <translation>NAO_HA_Mun|Não há município cadastrado para o estado informado.</translation>
    </message>
    <message>
        <source>Mun_inf|Município deve ser informado.</source>
        <translation>Mun_inf|Município deve ser informado.</translation>
    </message>
    <message>
        <source>NAO_HA_CLIENTE|Não há cliente cadastrado.</source>
        <translation>NAO_HA_CLIENTE|Não há cliente cadastrado.</translation>
    </message>
    <message>
        <source>Operador|Operador Responsável</source>
        <translation>Operador|Operador Responsável</translation>
    </message>
    <message>
        <source>ClieDesdeIni_NI|Data inicial deve ser informada.</source>
        <translation>ClieDesdeIni_NI|Data inicial deve ser informada.</translation>
    </message>
    <message>
        <source>ClieDesdeAte_NI|Data final deve ser informada.</source>
        <translation>ClieDesdeAte_NI|Data final deve ser informada.</translation>
    </message>
    <message>
        <source>DATA_MAIOR|Data final deve ser igual ou posterior a data inicial.</source>
        <translation>DATA_MAIOR|Data final deve ser igual ou posterior a data inicial.</translation>
    </message>
    <message>
        <source>Oper_inf|Operador responsável deve ser informado.</source>
        <translation>Oper_inf|Operador responsável deve ser informado.</translation>
    </message>
    <message>
        <source>Lista</source>
        <translation>Lista</translation>
    </message>
    <message>
        <source>Pesquisar</source>
        <translation>Pesquisar</translation>
    </message>
    <message>
        <source>Cliente desde</source>
        <translation>Cliente desde</translation>
    </message>
    <message>
        <source>de</source>
        <translation>de</translation>
    </message>
    <message>
        <source>até</source>
        <translation>até</translation>
    </message>
    <message>
        <source>Domingo</source>
        <translation>Domingo</translation>
    </message>
    <message>
        <source>Segunda</source>
        <translation>Segunda</translation>
    </message>
    <message>
        <source>Terça</source>
        <translation>Terça</translation>
    </message>
    <message>
        <source>Quarta</source>
        <translation>Quarta</translation>
    </message>
    <message>
        <source>Quinta</source>
        <translation>Quinta</translation>
    </message>
    <message>
        <source>Sexta</source>
        <translation>Sexta</translation>
    </message>
    <message>
        <source>Sábado</source>
        <translation>Sábado</translation>
    </message>
    <message>
        <source>A tela Produto por Cliente não está aberta: o filtro não pode ser aplicado.</source>
        <translation>A tela Produto por Cliente não está aberta: o filtro não pode ser aplicado.</translation>
    </message>
    <message>
        <source>Codigo</source>
        <translation>Codigo</translation>
    </message>
    <message>
        <source>Inscrição</source>
        <translation>Inscrição</translation>
    </message>
    <message>
        <source>Tipo de Inscrição Juridica</source>
        <translation>Tipo de Inscrição Juridica</translation>
    </message>
    <message>
        <source>Nome Fantasia</source>
        <translation>Nome Fantasia</translation>
    </message>
    <message>
        <source>Nome Razão Social</source>
        <translation>Nome Razão Social</translation>
    </message>
    <message>
        <source>Nome</source>
        <translation>Nome</translation>
    </message>
    <message>
        <source>Sigla</source>
        <translation>Sigla</translation>
    </message>
    <message>
        <source>Codigo Municipio</source>
        <translation>Codigo Municipio</translation>
    </message>
    <message>
        <source>Nome Municipio</source>
        <translation>Nome Municipio</translation>
    </message>
    <message>
        <source>Codigo País</source>
        <translation>Codigo País</translation>
    </message>
    <message>
        <source>Nome País</source>
        <translation>Nome País</translation>
    </message>
    <message>
        <source>Sigla Estado</source>
        <translation>Sigla Estado</translation>
    </message>
    <message>
        <source>Nome Estado</source>
        <translation>Nome Estado</translation>
    </message>
    <message>
        <source>Descrição</source>
        <translation>Descrição</translation>
    </message>
    <message>
        <source>Código</source>
        <translation>Código</translation>
    </message>
    <message>
        <source>Prospect</source>
        <translation>Prospect</translation>
    </message>
    <message>
        <source>Não há prospect cadastrado.</source>
        <translation>Não há prospect cadastrado.</translation>
    </message>
    <message>
        <source>Não há país cadastrado.</source>
        <translation>Não há país cadastrado.</translation>
    </message>
    <message>
        <source>Não há estado cadastrado.</source>
        <translation>Não há estado cadastrado.</translation>
    </message>
    <message>
        <source>Não há ramo de atividade cadastrado.</source>
        <translation>Não há ramo de atividade cadastrado.</translation>
    </message>
    <message>
        <source>Não há segmento de mercado cadastrado.</source>
        <translation>Não há segmento de mercado cadastrado.</translation>
    </message>
    <message>
        <source>Não há origem cadastrada.</source>
        <translation>Não há origem cadastrada.</translation>
    </message>
    <message>
        <source>Não há qualificação cadastrado.</source>
        <translation>Não há qualificação cadastrado.</translation>
    </message>
    <message>
        <source>código de ramo de atividade</source>
        <translation>código de ramo de atividade</translation>
    </message>
    <message>
        <source>A lista de %1 tem valores demais para um conjunto de opções (no máximo %2 bytes): escolha menos valores. Nada foi salvo.</source>
        <translation>A lista de %1 tem valores demais para um conjunto de opções (no máximo %2 bytes): escolha menos valores. Nada foi salvo.</translation>
    </message>
</context>
</TS>
