-- The example ZCode database (the older OpenCode tables).
CREATE TABLE session (
  id TEXT PRIMARY KEY, project_id TEXT, slug TEXT, directory TEXT, title TEXT, version TEXT,
  summary_files TEXT, time_created INTEGER, time_updated INTEGER);
CREATE TABLE message (id TEXT PRIMARY KEY, session_id TEXT, time_created INTEGER, data TEXT);
CREATE TABLE part (id TEXT PRIMARY KEY, message_id TEXT, time_created INTEGER, data TEXT);

INSERT INTO session VALUES
  ('zc_demo_1', 'p_shop', 'gentle-wave', '/home/demo/work/bookshop', 'Checkout total is off by a cent',
   '2.1.0', NULL, 1741165200000, 1741165500000);
INSERT INTO message VALUES
  ('zm_demo_1', 'zc_demo_1', 1741165200000, '{"role":"user"}'),
  ('zm_demo_2', 'zc_demo_1', 1741165260000,
   '{"role":"assistant","modelID":"glm-demo","providerID":"zai",'
   || '"time":{"created":1741165260000,"completed":1741165480000},'
   || '"tokens":{"input":960,"output":120},"cost":0.0018}');
INSERT INTO part VALUES
  ('zp_demo_1', 'zm_demo_1', 1741165200000,
   '{"type":"text","text":"The cart total is one cent higher than the sum of its lines."}'),
  ('zp_demo_2', 'zm_demo_2', 1741165300000,
   '{"type":"text","text":"Line prices were rounded before summing; the total now rounds once, '
   || 'at the end."}');
