-- An example Cursor global state database: a conversation that hands a
-- question to a sub-agent, and a short one without a request id.
CREATE TABLE cursorDiskKV (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB);

INSERT INTO cursorDiskKV (key, value) VALUES
('composerData:7b1e0c52-demo-root', '{"name":"Speed up the recipe search","createdAt":1741600800000,"lastUpdatedAt":1741601400000,
  "modelConfig":{"modelName":"claude-sonnet"},"subagentComposerIds":["7b1e0c52-demo-sub"],
  "usageData":{"contextTokensUsed":18200,"contextTokenLimit":200000,"contextUsagePercent":9.1}}'),
('bubbleId:7b1e0c52-demo-root:0001', '{"type":1,"requestId":"c3a9e7f0-4d21-4b8e-9a10-demo00000001","createdAt":"2025-03-10T10:00:05Z",
  "text":"The recipe search takes two seconds on the full list. Can you make it faster?",
  "modelInfo":{"modelName":"claude-sonnet"},"tokenCount":{"inputTokens":2100,"outputTokens":0}}'),
('bubbleId:7b1e0c52-demo-root:0002', '{"type":2,"createdAt":"2025-03-10T10:00:20Z",
  "text":"I will ask a sub-agent to find where the time goes first.",
  "tokenCount":{"inputTokens":2400,"outputTokens":60}}'),
('bubbleId:7b1e0c52-demo-root:0003', '{"type":2,"createdAt":"2025-03-10T10:00:21Z","parentBubbleId":"0002",
  "toolFormerData":{"name":"Task","toolCallId":"toolu_demo_01","status":"completed",
  "params":"{\"description\":\"Profile the search\",\"prompt\":\"Find the slow part of search()\",\"subagentType\":\"explore\"}",
  "additionalData":{"subagentComposerId":"7b1e0c52-demo-sub"}}}'),
('bubbleId:7b1e0c52-demo-root:0004', '{"type":2,"createdAt":"2025-03-10T10:09:40Z",
  "text":"Done: the search now builds its lower-cased index once at start-up; a query takes 40 ms.",
  "tokenCount":{"inputTokens":5200,"outputTokens":410}}'),
('composerData:7b1e0c52-demo-sub', '{"name":"Profile the search","createdAt":1741600822000,
  "modelConfig":{"modelName":"claude-haiku"},
  "subagentInfo":{"parentComposerId":"7b1e0c52-demo-root","subagentTypeName":"Explorer"}}'),
('bubbleId:7b1e0c52-demo-sub:0001', '{"type":1,"createdAt":"2025-03-10T10:00:22Z","text":"Find the slow part of search()"}'),
('bubbleId:7b1e0c52-demo-sub:0002', '{"type":2,"createdAt":"2025-03-10T10:03:00Z",
  "text":"search() lower-cases every recipe title on each call; that is 90% of the time."}'),
('composerData:5d2f8a10-demo-chat', '{"title":"Explain the build warning","createdAt":"2025-03-12T08:30:00Z"}'),
('bubbleId:5d2f8a10-demo-chat:0001', '{"type":1,"createdAt":"2025-03-12T08:30:02Z","text":"What does -Wrestrict mean here?"}'),
('bubbleId:5d2f8a10-demo-chat:0002', '{"type":2,"createdAt":"2025-03-12T08:30:09Z",
  "text":"It warns about overlapping copies; here it is a known false positive of the compiler."}');
