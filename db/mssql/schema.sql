-- The ticket system's tables that the combo sale detail report reads, as
-- SQL Server DDL for a real installation. The sample database generator
-- (tools/sampledb.cpp) writes the same tables and columns to SQLite.
--
-- Dates are datetime; the report reads them with CONVERT(varchar(10), x, 120).
-- Codes are nvarchar; amounts decimal(18,2).

CREATE TABLE Sys_Area (
  AreaCode      nvarchar(10)  NOT NULL CONSTRAINT PK_Sys_Area PRIMARY KEY,
  AreaName      nvarchar(50)  NOT NULL,
  Province      nvarchar(20)  NULL
);

CREATE TABLE Sys_PayType (
  PayTypeCode   nvarchar(10)  NOT NULL CONSTRAINT PK_Sys_PayType PRIMARY KEY,
  PayTypeName   nvarchar(20)  NOT NULL,
  UseFlag       bit           NOT NULL CONSTRAINT DF_Sys_PayType_UseFlag DEFAULT 1
);

CREATE TABLE Sys_Operator (
  OperatorCode  nvarchar(10)  NOT NULL CONSTRAINT PK_Sys_Operator PRIMARY KEY,
  OperatorName  nvarchar(20)  NOT NULL,
  UseFlag       bit           NOT NULL CONSTRAINT DF_Sys_Operator_UseFlag DEFAULT 1
);

CREATE TABLE Clt_GuideInfo (
  GuideCode     nvarchar(20)  NOT NULL CONSTRAINT PK_Clt_GuideInfo PRIMARY KEY,
  GuideName     nvarchar(20)  NOT NULL,
  GuideCertNO   nvarchar(30)  NULL,          -- licence number, e.g. D-3301-001234
  Phone         nvarchar(20)  NULL
);

CREATE TABLE Sys_TicketModelGroup (
  TicketModelGroupCode  nvarchar(10)  NOT NULL CONSTRAINT PK_Sys_TicketModelGroup PRIMARY KEY,
  TicketModelGroupName  nvarchar(30)  NOT NULL
);

CREATE TABLE Sys_TicketModel (
  TicketModelCode       nvarchar(10)   NOT NULL CONSTRAINT PK_Sys_TicketModel PRIMARY KEY,
  TicketModelName       nvarchar(50)   NOT NULL,
  TicketModelGroupCode  nvarchar(10)   NULL,
  Price                 decimal(18,2)  NOT NULL,
  UseFlag               bit            NOT NULL CONSTRAINT DF_Sys_TicketModel_UseFlag DEFAULT 1
);

-- All dictionaries share this table; DictCode says which one a row is of
-- (TicketModelKind, ClientType, TradeType ...). Detail codes are unique
-- across dictionaries, which is what lets the report join on the code alone.
CREATE TABLE Sys_DictDetail (
  DictDetailCode  nvarchar(10)  NOT NULL CONSTRAINT PK_Sys_DictDetail PRIMARY KEY,
  DictCode        nvarchar(30)  NOT NULL,
  DictDetailName  nvarchar(30)  NOT NULL,
  SortNo          int           NULL
);
CREATE INDEX IX_Sys_DictDetail_DictCode ON Sys_DictDetail (DictCode);

CREATE TABLE Clt_ClientInfo (
  ID               int            NOT NULL IDENTITY(1,1) CONSTRAINT PK_Clt_ClientInfo PRIMARY KEY,
  ClientCode       nvarchar(20)   NOT NULL,
  ClientFullName   nvarchar(100)  NULL,
  ClientShortName  nvarchar(50)   NULL,
  PYCode           nvarchar(30)   NULL,    -- pinyin initials, what users type to find an agency
  AllowPayType     nvarchar(50)   NULL,    -- pay type codes, comma separated
  ClientType       nvarchar(2)    NULL,    -- '01' walk-in, '02' travel agency, '03' tourism company
  UseFlag          bit            NOT NULL CONSTRAINT DF_Clt_ClientInfo_UseFlag DEFAULT 1,
  LinkMan          nvarchar(20)   NULL,
  Phone            nvarchar(20)   NULL
);
CREATE UNIQUE INDEX UX_Clt_ClientInfo_ClientCode ON Clt_ClientInfo (ClientCode);
CREATE INDEX IX_Clt_ClientInfo_PYCode ON Clt_ClientInfo (PYCode);

CREATE TABLE Tkt_TradeMain (
  TradeID     bigint         NOT NULL CONSTRAINT PK_Tkt_TradeMain PRIMARY KEY,
  TradeNo     nvarchar(30)   NOT NULL,
  TradeDate   datetime       NOT NULL,
  ClientCode  nvarchar(20)   NULL,
  ClientType  nvarchar(2)    NULL,     -- the client's type at the time of sale
  AreaCode    nvarchar(10)   NULL,     -- where the group comes from
  PayType     nvarchar(10)   NULL,
  OptorCode   nvarchar(10)   NULL,     -- the operator at the window
  GuideCode   nvarchar(20)   NULL,
  SaleModel   nvarchar(2)    NULL,     -- '01' cash .. '05' theatre
  TotalCount  int            NOT NULL CONSTRAINT DF_Tkt_TradeMain_TotalCount DEFAULT 0,
  TotalSum    decimal(18,2)  NOT NULL CONSTRAINT DF_Tkt_TradeMain_TotalSum DEFAULT 0,
  Remark      nvarchar(200)  NULL
);
CREATE INDEX IX_Tkt_TradeMain_TradeDate ON Tkt_TradeMain (TradeDate);
CREATE INDEX IX_Tkt_TradeMain_ClientCode ON Tkt_TradeMain (ClientCode);

CREATE TABLE Tkt_TradeDetail (
  ID                bigint         NOT NULL CONSTRAINT PK_Tkt_TradeDetail PRIMARY KEY,
  TradeID           bigint         NOT NULL,
  TicketModelCode   nvarchar(10)   NULL,
  TicketModelKind   nvarchar(10)   NULL,   -- a Sys_DictDetail code of TicketModelKind
  TicketModelPrice  decimal(18,2)  NOT NULL,
  TicketCount       int            NOT NULL,
  PaySum            decimal(18,2)  NOT NULL,
  TradeType         nvarchar(2)    NULL    -- '01' sale, '02' supplement, '04' refund, '07' void
);
CREATE INDEX IX_Tkt_TradeDetail_TradeID ON Tkt_TradeDetail (TradeID);
