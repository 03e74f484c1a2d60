#pragma once

// How grave a log line is; its tag in a line is "INFO", "WARN", "ERRO" or "SEVE".
enum class LogLevel { info, warning, error, severe };
