// Shortening a path to a width: leading directories give way to "...",
// one at a time; the file name itself is never shortened.
#pragma once

#include <QFontMetrics>
#include <QString>
#include <functional>

// The first of the path, "/.../rest", ".../name" and "name" shapes, cutting
// one leading directory at a time, whose width fits `maxWidth`; the bare
// file name when none does.
QString MinimizeName(const QString& path, int maxWidth, const std::function<int(const QString&)>& width);
QString MinimizeName(const QString& path, const QFontMetrics& metrics, int maxWidth);
