-- Lookup tables and indexes of the shipped ledger Data/Data.mdb, as the
-- first release shipped it (schema version 0). Table tz itself is made from
-- the program's column catalogue; every later change of the schema is a
-- migration (core/migrations.cpp), run on this as on a user's ledger.

create table bumen (bmmc text, xzqh text);
create table tzsbmlgl (sbm text, mc text, dm text);

-- The list and the locate go by ID (the integer key); the combined search by
-- these (replaced by migration 1).
create index tz_sbsydw on tz (SBSYDW);
create index tz_sydwdm on tz (SYDWDM);
create index tz_sbzcdb on tz (SBZCDB);
create index tz_ccbh on tz (CCBH);

-- Management areas: districts of Guangzhou (plates 粤A), by administrative division code.
insert into bumen (bmmc, xzqh) values
  ('荔湾区', '440103'),
  ('越秀区', '440104'),
  ('海珠区', '440105'),
  ('天河区', '440106'),
  ('白云区', '440111'),
  ('黄埔区', '440112'),
  ('番禺区', '440113'),
  ('花都区', '440114'),
  ('南沙区', '440115'),
  ('从化区', '440117'),
  ('增城区', '440118');

-- Equipment catalogue. sbm is hierarchical: a 3-character kind, 6-character
-- categories under it, 9-character varieties under a category. Only
-- categories whose sbm begins with 111 (in-plant special motor vehicles) are
-- offered; dm is the catalogue code, and a variety's dm opens the registration code.
insert into tzsbmlgl (sbm, mc, dm) values
  ('111', '场（厂）内专用机动车辆', '5000'),
  ('111001', '机动工业车辆', '5100'),
  ('111001001', '叉车', '5110'),
  ('111002', '非公路用旅游观光车辆', '5200'),
  ('111002001', '观光车', '5210'),
  ('111002002', '观光列车', '5220'),
  -- Varieties of an earlier edition of the catalogue, still found in old ledgers.
  ('111001002', '搬运车辆（原目录）', '5120'),
  ('111001003', '牵引车辆（原目录）', '5130'),
  -- Other equipment kinds: never offered by the registration form.
  ('411', '起重机械', '4000'),
  ('411001', '桥式起重机', '4100'),
  ('411001001', '通用桥式起重机', '4110'),
  ('311', '电梯', '3000'),
  ('311001', '曳引与强制驱动电梯', '3100'),
  ('311001001', '曳引驱动乘客电梯', '3110'),
  -- Rows of odd length or without a category: never offered either.
  ('11100', '场（厂）内车辆（编码不全）', '5001'),
  ('1110011', '叉车（编码过长）', '5119'),
  ('111003001', '无所属类别的品种', '5310');
