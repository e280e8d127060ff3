#pragma once

#include <QList>
#include <QString>

// Texts a clerk may type or paste that have broken programs before: each
// must come back exactly as typed from every place it is stored.
struct HostileValue
{
    const char *name;
    QString text;
};

QList<HostileValue> hostileCorpus();
