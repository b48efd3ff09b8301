// SPDX-FileCopyrightText: 2026 the Minha Tela authors
//
// SPDX-License-Identifier: MIT

// Identifiers shared by the dialog template and the program's code.
#ifndef MINHATELA_RESOURCE_H
#define MINHATELA_RESOURCE_H

#define ID_TELA 100

#define ID_BOTAO_INICIA 40000
#define ID_EDIT_VALOR 40001
#define ID_BOTAO_PARA 40002
#define ID_DESENHO 40003

#endif
