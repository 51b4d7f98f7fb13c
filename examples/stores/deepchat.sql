-- The example DeepChat database (app_db/agent.db): a session whose user turn
-- lives in the detail tables and whose answer is a list of content blocks.
CREATE TABLE new_sessions (
  id TEXT PRIMARY KEY, title TEXT, created_at INTEGER, updated_at INTEGER, project_dir TEXT,
  is_draft INTEGER NOT NULL DEFAULT 0, parent_session_id TEXT);
CREATE TABLE deepchat_sessions (id TEXT PRIMARY KEY, model_id TEXT, provider_id TEXT);
CREATE TABLE deepchat_messages (
  id TEXT PRIMARY KEY, session_id TEXT, order_seq INTEGER, role TEXT, content TEXT,
  metadata TEXT, created_at INTEGER, status TEXT);
CREATE TABLE deepchat_user_messages (message_id TEXT, text TEXT);
CREATE TABLE deepchat_assistant_blocks (
  message_id TEXT, block_index INTEGER, block_type TEXT, text_content TEXT, status TEXT,
  updated_at INTEGER, tool_call_id TEXT, tool_name TEXT, tool_params TEXT, tool_response TEXT,
  image_mime_type TEXT, action_type TEXT, extra_json TEXT);

INSERT INTO new_sessions VALUES
  ('dc-7f3a', 'Regex for ISO dates', 1741334400000, 1741334520000,
   '/home/demo/work/weather-cli', 0, NULL);
INSERT INTO deepchat_sessions VALUES ('dc-7f3a', 'deepseek-chat', 'deepseek');
INSERT INTO deepchat_messages VALUES
  ('dc-7f3a-1', 'dc-7f3a', 1, 'user', '{}', '{}', 1741334400000, 'sent'),
  ('dc-7f3a-2', 'dc-7f3a', 2, 'assistant', '[]',
   '{"model": "deepseek-chat", "provider": "deepseek", "inputTokens": 210, "outputTokens": 96}',
   1741334430000, 'success');
INSERT INTO deepchat_user_messages VALUES
  ('dc-7f3a-1', 'How do I match dates like 2025-03-07 in the forecast file?');
INSERT INTO deepchat_assistant_blocks VALUES
  ('dc-7f3a-2', 0, 'reasoning_content', 'A strict pattern is enough; no need to validate days.',
   'success', 1741334431000, NULL, NULL, NULL, NULL, NULL, NULL, NULL),
  ('dc-7f3a-2', 1, 'tool_call', NULL, 'success', 1741334432000, 'call-1', 'read_file',
   '{"path": "forecast.txt"}', '2025-03-07 sunny 14C', NULL, NULL, NULL),
  ('dc-7f3a-2', 2, 'content', 'Use `\d{4}-\d{2}-\d{2}` and anchor it at the line start.',
   'success', 1741334433000, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
